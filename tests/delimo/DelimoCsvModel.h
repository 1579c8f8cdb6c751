// DelimoCsvModel: what the delimited-text cursor must deliver for a file, told
// independently of the plug-in, plus a seeded generator of awkward files.
//
// The model reads the whole file at once (no buffer, no read boundaries): a
// line ends at CR, LF or CR LF, empty lines are skipped, and a line splits at
// commas outside quotes. Quoting is told per run of quotes: a column's first
// byte, when a quote, opens quoting; after that a run of k quotes gives k / 2
// quote bytes and flips quoting when k is odd. At most 128 columns are kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace delimo_test {

using Row = std::vector<std::string>;

inline constexpr size_t kModelMaxColumns = 128;

inline Row ModelSplit(std::string_view line) {
    Row columns;
    size_t at = 0;
    for (;;) {
        std::string value;
        bool quoted = at < line.size() && line[at] == '"';
        if (quoted) ++at;
        while (at < line.size() && (quoted || line[at] != ',')) {
            if (line[at] == '"') {
                size_t run = line.find_first_not_of('"', at);
                if (run == std::string_view::npos) run = line.size();
                size_t k = run - at;
                value.append(k / 2, '"');
                if (k % 2 == 1) quoted = !quoted;
                at = run;
            } else {
                value += line[at++];
            }
        }
        columns.push_back(std::move(value));
        if (at >= line.size()) break;
        ++at;  // the comma
        if (columns.size() == kModelMaxColumns) break;
    }
    return columns;
}

inline std::vector<Row> ModelRows(std::string_view file) {
    std::vector<Row> rows;
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = file.size();
        if (end > at) rows.push_back(ModelSplit(file.substr(at, end - at)));
        at = end;
        if (at < file.size()) at += file.compare(at, 2, "\r\n") == 0 ? 2 : 1;
    }
    return rows;
}

// A generated file and the rows its generator meant (values as written,
// before quoting).
struct GeneratedCsv {
    std::string text;
    std::vector<Row> rows;
};

class CsvGenerator {
public:
    explicit CsvGenerator(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    static std::string Quote(std::string_view value) {
        std::string out = "\"";
        for (char c : value) {
            out += c;
            if (c == '"') out += '"';
        }
        return out + "\"";
    }

    // A value without line ends; may hold commas, quotes, blanks, TABs, NUL
    // and bytes above 127.
    std::string Value() {
        static constexpr char kAlphabet[] = "abcXYZ019 ,\"\t;'-_";
        std::string v;
        uint32_t length = Below(4) == 0 ? 0 : Below(12);
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t pick = Below(40);
            if (pick == 0) {
                v += '\0';
            } else if (pick == 1) {
                v += static_cast<char>(0x80 + Below(0x80));
            } else {
                v += kAlphabet[Below(sizeof kAlphabet - 1)];
            }
        }
        return v;
    }

    // The raw line of `values`: quoted when needed, sometimes when not.
    std::string Encode(const Row& values) {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) line += ',';
            const std::string& v = values[i];
            bool must = v.find_first_of(",\"") != std::string::npos;
            // A lone empty value would make an empty line, which is no row.
            bool lone = values.size() == 1 && v.empty();
            line += must || lone || Below(5) == 0 ? Quote(v) : v;
        }
        return line;
    }

    const char* LineEnd() {
        static constexpr const char* kEnds[] = {"\r", "\n", "\r\n"};
        return kEnds[Below(3)];
    }

    // A random row with now and then blank lines before it: the file text of
    // both, and the row's values in `values`.
    std::string RandomPiece(Row* values) {
        std::string piece;
        while (Below(6) == 0) piece += LineEnd();
        values->clear();
        uint32_t count = 1 + (Below(20) == 0 ? Below(kModelMaxColumns) : Below(10));
        for (uint32_t i = 0; i < count; ++i) values->push_back(Value());
        piece += Encode(*values);
        piece += LineEnd();
        return piece;
    }

    void AddRandomRow(GeneratedCsv& csv) {
        Row values;
        csv.text += RandomPiece(&values);
        csv.rows.push_back(std::move(values));
    }

    static void AddLine(GeneratedCsv& csv, const std::string& line, std::string_view end,
                        const Row& expected) {
        csv.text += line;
        csv.text += end;
        csv.rows.push_back(expected);
    }

    // Random rows, then a filler row whose first line-end byte lands on
    // `offset`.
    void FillUpTo(GeneratedCsv& csv, size_t offset, std::string_view end) {
        constexpr size_t kMinFill = 16;
        for (;;) {
            Row values;
            std::string piece = RandomPiece(&values);
            if (csv.text.size() + piece.size() + kMinFill > offset) break;
            csv.text += piece;
            csv.rows.push_back(std::move(values));
        }
        std::string filler(offset - csv.text.size() - 5, 'f');
        AddLine(csv, "fill," + filler, end, {"fill", filler});
    }

private:
    std::mt19937 rng_;
};

}  // namespace delimo_test

namespace delimo_test {

// Offsets the round-trip file aims at: ends of the cursor's first reads while
// its buffer has its first size.
inline constexpr size_t kFirstReadEnd = 8192;

// The round-trip file: hand-picked rows, random rows with random line ends
// and blank lines, a CR LF pair across the end of the first read, a line end
// as the last byte of the second read, a row text ending with the third read,
// a line longer than the first buffer, and a last row without a line end.
inline GeneratedCsv GenerateRoundTripCsv(uint32_t seed) {
    CsvGenerator gen(seed);
    GeneratedCsv csv;
    static constexpr const char* kPicked[] = {
        "a,,b",                     // empty value
        " a , b ",                  // blanks around commas are data
        "\"he said \"\"x\"\"\",y",  // doubled quotes
        "a,\"b,c\",d",              // quoted comma
        "a,b,",                     // trailing comma: one more, empty column
        "\"\",x",                   // a pair of quotes alone
        "ab\"c,d\"e,f",             // a quote inside a value toggles too
    };
    for (const char* line : kPicked)
        CsvGenerator::AddLine(csv, line, gen.LineEnd(), ModelSplit(line));
    for (size_t count : {kModelMaxColumns, kModelMaxColumns + 2}) {
        Row values;
        for (size_t i = 0; i < count; ++i) values.push_back("v" + std::to_string(i));
        std::string line = gen.Encode(values);
        values.resize(std::min(count, kModelMaxColumns));
        CsvGenerator::AddLine(csv, line, gen.LineEnd(), values);
    }
    gen.FillUpTo(csv, kFirstReadEnd - 1, "\r\n");
    gen.FillUpTo(csv, 2 * kFirstReadEnd - 1, "\n");
    gen.FillUpTo(csv, 3 * kFirstReadEnd, "\n");
    Row longValues;
    for (int i = 0; i < 100; ++i) {
        std::string v;
        for (int j = 0; j < 250; ++j) v += static_cast<char>("long,\"v "[gen.Below(8)]);
        longValues.push_back(v);
    }
    CsvGenerator::AddLine(csv, gen.Encode(longValues), gen.LineEnd(), longValues);
    while (csv.rows.size() < 400) gen.AddRandomRow(csv);
    Row last = {"last", "row", "without", "line end"};
    CsvGenerator::AddLine(csv, gen.Encode(last), "", last);
    return csv;
}

}  // namespace delimo_test
