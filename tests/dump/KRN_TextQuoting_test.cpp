// The value rules of delimited text: the quoting of a value, where a field
// ends in a record and what it holds. Every short value over the bytes that
// matter comes back whole through a record, and the lines of the earlier
// rule (first byte and the byte after a doubled quote left single) read as
// that rule's own reader read them, wherever it read them right.
#include "dump/KRN_TextQuoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/KRN_String.h"

namespace {

const KRN_TextDelimiters kComma(',', '\r');
const KRN_TextDelimiters kTab('\t', '\r');

std::string Encode(const std::string& value, const KRN_TextDelimiters& d = kComma) {
    std::vector<char> line;
    KRN_AppendTextValue(line, value.data(), value.size(), d);
    return std::string(line.begin(), line.end());
}

// The fields of one record: each field's value and whether a delimiter
// ended it; stops after the field the record delimiter ends.
struct Field {
    std::string mValue;
    bool mClosed;
};
std::vector<Field> Fields(const std::string& record, const KRN_TextDelimiters& d = kComma) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    std::vector<Field> out;
    for (size_t begin = 0;;) {
        bool closed = false;
        const size_t end = KRN_TextFieldEnd(bytes, begin, record.size(), d, closed);
        KRN_String value;
        KRN_TextFieldValue(bytes, begin, end, d, value);
        out.push_back({std::string(value.CStr(), value.GetLength()), closed});
        if (!closed || end >= record.size() || bytes[end] == d.mRecord) return out;
        begin = end + 1;
    }
}

// Every value up to length n over the alphabet.
std::vector<std::string> AllValues(const std::string& alphabet, size_t n) {
    std::vector<std::string> out = {""};
    for (size_t from = 0, len = 0; len < n; ++len) {
        const size_t to = out.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

// --- the earlier rule, as a model -------------------------------------------------

// The value part of the earlier writer: from the second byte on, a quote is
// doubled and the byte after it copied unexamined.
std::string OldEncode(const std::string& v) {
    std::string out = v.substr(0, 1);
    for (size_t i = 1; i < v.size(); ++i) {
        out += v[i];
        if (v[i] != '"') continue;
        out += '"';
        if (i + 1 < v.size()) out += v[++i];
    }
    return '"' + out + '"';
}

// The earlier reader over a whole text with ',' and CR: a record runs on
// while its line ends in CR after something other than a quote; a field
// ends at the first quote followed by a delimiter; one quote is left out at
// each end and, from the second byte on, each quote is removed and the
// byte after it kept.
std::vector<std::vector<std::string>> OldRead(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    size_t at = 0;
    while (at < text.size()) {
        std::string record;
        for (;;) {
            const size_t cr = text.find('\r', at);
            const size_t end = cr == std::string::npos ? text.size() : cr + 1;
            record += text.substr(at, end - at);
            at = end;
            const size_t n = record.size();
            if (at >= text.size() || n <= 2 || record[n - 1] != '\r' || record[n - 2] == '"') break;
        }
        std::vector<std::string> values;
        for (size_t begin = 0;;) {
            size_t end = begin;
            if (begin < record.size() && record[begin] != ',') {
                end = record.size();
                for (size_t i = begin; i + 1 < record.size(); ++i)
                    if (record[i] == '"' && (record[i + 1] == ',' || record[i + 1] == '\r')) {
                        end = i + 1;
                        break;
                    }
            }
            std::string v = record.substr(begin, end - begin);
            if (!v.empty() && v.front() == '"') v.erase(0, 1);
            if (!v.empty() && v.back() == '"') v.pop_back();
            std::string out;
            for (size_t i = 0; i < v.size(); ++i) {
                if (i > 0 && v[i] == '"' && ++i == v.size()) break;
                out += v[i];
            }
            values.push_back(out);
            if (end >= record.size() || record[end] == '\r') break;
            begin = end + 1;
        }
        records.push_back(values);
    }
    return records;
}

// --- writing -----------------------------------------------------------------------

TEST(KrnTextQuoting, ValuesAreQuotedWithEveryQuoteDoubledOnlyForTheComma) {
    struct Case {
        std::string value;
        std::string comma;  // the written form with ','
    };
    const Case cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"\"", "\"\"\"\""},
        {"\"x", "\"\"\"x\""},          // a quote in first place is doubled too
        {"a\"\"b", "\"a\"\"\"\"b\""},  // both quotes of a pair
        {"a\",b", "\"a\"\",b\""},      // a quote before the delimiter
        {"line\r\nend", "\"line\r\nend\""},
        {std::string("z\0z", 3), std::string("\"z\0z\"", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Encode(c.value), c.comma);
        // Any other delimiter: the value as it is, quotes single.
        EXPECT_EQ(Encode(c.value, kTab), c.value);
    }
}

// --- reading -----------------------------------------------------------------------

TEST(KrnTextQuoting, FieldsEndOnlyAtDelimitersOutsideQuotes) {
    struct Case {
        const char* record;
        std::vector<std::string> values;
        bool lastClosed;
    };
    const Case cases[] = {
        {"\"a\",\"b\"\r", {"a", "b"}, true},
        {"\"\",\"\"\r", {"", ""}, true},
        {"\"a,b\",\"c\r\nd\"\r", {"a,b", "c\r\nd"}, true},
        {"\"a\"\",b\"\r", {"a\",b"}, true},
        {"\"q\"\"\"\r", {"q\""}, true},
        {"\"open,\r", {"open,\r"}, false},  // the value goes on in the next line
        {"\"a\",\"b\"", {"a", "b"}, true},  // a last line without its delimiter
        {"\r", {""}, true},                 // an empty line: one empty field
        // Unquoted: on to a quote and a delimiter; the lone quote goes.
        {"x,\"y\"\r", {"x,y"}, true},
        {"\"a\vb\"\r", {"a\rb"}, true},  // a vertical tab reads as CR
        {"\"\"\"x\",\"y\"\r", {"\"x", "y"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::vector<Field> fields = Fields(c.record);
        ASSERT_EQ(fields.size(), c.values.size());
        for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].mValue, c.values[i]) << i;
        EXPECT_EQ(fields.back().mClosed, c.lastClosed);
    }
    // Without quoting every delimiter splits and quotes are bytes.
    const std::vector<Field> tab = Fields("\"a\"\tb,c\r", kTab);
    ASSERT_EQ(tab.size(), 2u);
    EXPECT_EQ(tab[0].mValue, "\"a\"");
    EXPECT_EQ(tab[1].mValue, "b,c");
}

TEST(KrnTextQuoting, EveryShortValueComesBackThroughARecord) {
    // Quotes, both delimiters, a line feed, a zero byte and a letter.
    const std::vector<std::string> values = AllValues(std::string("\",\r\na\0", 6), 4);
    for (const std::string& v : values) {
        const std::string record = Encode(v) + "," + Encode("tail") + "\r";
        const std::vector<Field> fields = Fields(record);
        ASSERT_EQ(fields.size(), 2u) << record;
        EXPECT_EQ(fields[0].mValue, v) << record;
        EXPECT_EQ(fields[1].mValue, "tail") << record;
    }
}

TEST(KrnTextQuoting, LinesOfTheEarlierRuleReadAsItsReaderReadThem) {
    size_t readRight = 0;
    for (const std::string& v : AllValues("\",\ra", 5)) {
        const std::string text = OldEncode(v) + ",\"tail\"\r";
        if (OldRead(text) != std::vector<std::vector<std::string>>{{v, "tail"}}) continue;
        ++readRight;
        // A value of just one or two quotes was written as three or five
        // quotes, which the common rule reads as an escaped quote going on;
        // that rule's own values starting with a quote and a delimiter need
        // those bytes.
        if (v == "\"" || v == "\"\"") continue;
        const std::vector<Field> fields = Fields(text);
        ASSERT_EQ(fields.size(), 2u) << text;
        EXPECT_EQ(fields[0].mValue, v) << text;
        EXPECT_EQ(fields[1].mValue, "tail") << text;
    }
    EXPECT_GT(readRight, 200u);
}

TEST(KrnTextQuoting, TheEarlierRuleLostWhatTheCommonRuleKeeps) {
    // The faults of the earlier rule, each read back whole now.
    for (const std::string v : {"a\"\"b", "a\",b", "\",x", "x\"\r"}) {
        SCOPED_TRACE(v);
        EXPECT_NE(OldRead(OldEncode(v) + "\r"), std::vector<std::vector<std::string>>{{v}});
        const std::vector<Field> fields = Fields(Encode(v) + "\r");
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].mValue, v);
    }
}

}  // namespace
