// The published Blowfish ECB vectors the suite carries in
// tests/data/blowfish-ecb-vectors.txt (key, plaintext block, ciphertext
// block, in hexadecimal), read for the tests of the cipher and of the
// functions that run it.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ztest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct BlowfishVector {
    Bytes key, plain, cipher;
};

// Every vector of the file, in its order; none when it cannot be read.
inline std::vector<BlowfishVector> LoadBlowfishVectors() {
    std::ifstream in(std::string(ZENDORA_TEST_DATA_DIR) + "/blowfish-ecb-vectors.txt");
    std::vector<BlowfishVector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key, plain, cipher;
        fields >> key >> plain >> cipher;
        out.push_back({FromHex(key), FromHex(plain), FromHex(cipher)});
    }
    return out;
}

}  // namespace ztest
