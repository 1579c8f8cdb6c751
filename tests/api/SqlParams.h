// Bound parameters for the SQL tests: an owning parameter array over texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZKT_SqlValue.h"

namespace api_test {

struct Params {
    explicit Params(const std::vector<std::string>& texts) : array(10, true) {
        for (const std::string& t : texts)
            array.Add(new ZKT_TextParameter(t.data(), uint32_t(t.size())));
    }
    ZKT_ParameterArray array;
};

}  // namespace api_test
