// KRN_DateTimeDefaults: reads the C library's date and time format strings.
//
// The shorthand conversions %D, %F, %T, %R and %r stand for what the C
// library defines them as, so "%D" reads as "%m/%d/%y". Flags, widths and the
// E and O modifiers between '%' and the conversion character belong to the
// conversion.
#include "fields/KRN_DateTimeDefaults.h"

#include <string>
#include <vector>

#include "platform/PLT_TimeFormat.h"

namespace {

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsConversionModifier(char c) {
    return c == '_' || c == '-' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O' ||
           (c >= '1' && c <= '9');
}

const char* Shorthand(char conversion) {
    switch (conversion) {
        case 'D':
            return "%m/%d/%y";
        case 'F':
            return "%Y-%m-%d";
        case 'T':
            return "%H:%M:%S";
        case 'R':
            return "%H:%M";
        case 'r':
            return "%I:%M:%S %p";
        default:
            return nullptr;
    }
}

// One step of a format: a conversion character (0 for a literal) or a
// literal character.
struct FormatItem {
    char mConversion;
    char mLiteral;
};

// The format as a list of items, shorthands expanded (one level: the
// expansions hold no shorthand).
std::vector<FormatItem> Items(const char* format, bool expand = true) {
    std::vector<FormatItem> items;
    if (format == nullptr) return items;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            items.push_back({0, *p++});
            continue;
        }
        ++p;
        while (IsConversionModifier(*p)) ++p;
        if (*p == '\0') break;
        const char c = *p++;
        if (const char* expansion = expand ? Shorthand(c) : nullptr) {
            const auto more = Items(expansion, false);
            items.insert(items.end(), more.begin(), more.end());
        } else {
            items.push_back({c, 0});
        }
    }
    return items;
}

char Separator(const std::vector<FormatItem>& items, char fallback) {
    for (const FormatItem& item : items) {
        if (item.mConversion != 0 || IsAsciiAlnum(item.mLiteral)) continue;
        return KRN_IsPrintableSeparator(item.mLiteral) ? item.mLiteral : fallback;
    }
    return fallback;
}

uint8_t DateOrder(const std::vector<FormatItem>& items) {
    constexpr size_t kNone = std::string::npos;
    size_t day = kNone, month = kNone, year = kNone;
    for (size_t i = 0; i < items.size(); ++i) {
        switch (items[i].mConversion) {
            case 'd':
            case 'e':
                if (day == kNone) day = i;
                break;
            case 'm':
            case 'b':
            case 'B':
            case 'h':
                if (month == kNone) month = i;
                break;
            case 'y':
            case 'Y':
            case 'C':
            case 'G':
            case 'g':
                if (year == kNone) year = i;
                break;
            default:
                break;
        }
    }
    if (day == kNone || month == kNone || year == kNone) return kDateOrderMonthDayYear;
    if (month < day && day < year) return kDateOrderMonthDayYear;
    if (day < month && month < year) return kDateOrderDayMonthYear;
    if (year < month && month < day) return kDateOrderYearMonthDay;
    return kDateOrderMonthDayYear;
}

}  // namespace

KRN_DateTimeFormat KRN_DateTimeFormatFromLocale(const char* dateFormat, const char* timeFormat) {
    KRN_DateTimeFormat format;
    const auto date = Items(dateFormat);
    format.mDateFormat = DateOrder(date);
    format.mDateSep = Separator(date, kDefaultDateSeparator);
    format.mTimeSep = Separator(Items(timeFormat), kDefaultTimeSeparator);
    return format;
}

void KRN_InitDateTimeFormat() {
    std::string date;
    std::string time;
    if (!PLT_GetTimeFormats(&date, &time)) {
        date.clear();
        time.clear();
    }
    KRN_GetDefaultDateTimeFormat() = KRN_DateTimeFormatFromLocale(date.c_str(), time.c_str());
}

void KRN_FreeDateTimeFormat() {
    KRN_GetDefaultDateTimeFormat() = KRN_DateTimeFormat();
}
