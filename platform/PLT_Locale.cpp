// PLT_Locale: code page to UTF-8 conversion and collation with strcoll_l.
//
// Single-byte code pages are converted through a 256-entry table built once
// with iconv; the multi-byte East Asian pages go through one iconv descriptor
// per page, guarded by a mutex because a descriptor keeps state. strcoll_l
// stops at a zero byte, so texts are collated piece by piece between their
// zero bytes. Never fails: anything missing degrades to byte order.
#include "platform/PLT_Locale.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// ---- code pages ----

struct CodePageInfo {
    uint16_t number;
    const char* iconvName;
    // Chooses the conversion path: true fills a lookup table once, false keeps an iconv descriptor
    // open and converts on every call.
    bool singleByte;
};

// An entry's position is also its index in gDecoders and gDecoderOnce, which take their size from
// this table.
constexpr CodePageInfo kCodePages[] = {
    {874, "CP874", true},   {1250, "CP1250", true}, {1251, "CP1251", true}, {1252, "CP1252", true},
    {1253, "CP1253", true}, {1254, "CP1254", true}, {1255, "CP1255", true}, {1256, "CP1256", true},
    {1257, "CP1257", true}, {1258, "CP1258", true}, {932, "CP932", false},  {936, "CP936", false},
    {949, "CP949", false},  {950, "CP950", false},
};
constexpr size_t kCodePageCount = sizeof(kCodePages) / sizeof(kCodePages[0]);

constexpr size_t kMaxUtf8PerByte = 3;  // one byte of a single-byte page is in the BMP
constexpr size_t kByteValues = 256;
constexpr unsigned char kFirstHighByte = 0x80;

// UTF-8 of the Latin-1 character `byte`: what an undefined byte stands for.
size_t Latin1ToUtf8(unsigned char byte, char* out) {
    if (byte < kFirstHighByte) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    // Two-byte UTF-8: the top two bits go into the lead byte and the low six into the next. 0xE9
    // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out[0] = static_cast<char>(0xC0 | (byte >> 6));
    out[1] = static_cast<char>(0x80 | (byte & 0x3F));
    return 2;
}

// Conversion state of one code page. Only the half that matches info->singleByte is filled; a
// finished table is just read, so it needs no lock.
struct Decoder {
    const CodePageInfo* info = nullptr;
    // Single-byte pages.
    uint8_t length[kByteValues] = {};
    char bytes[kByteValues][kMaxUtf8PerByte] = {};
    // Multi-byte pages.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::mutex cdLock;
};

// Converts each of the 256 byte values on its own. If iconv cannot open the page, every entry
// becomes its Latin-1 character, so the table is complete either way.
void BuildTable(Decoder& d) {
    iconv_t cd = iconv_open("UTF-8", d.info->iconvName);
    for (size_t v = 0; v < kByteValues; ++v) {
        char in = static_cast<char>(v);
        char out[8];
        size_t written = 0;
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            // Returns the descriptor to its initial state, so a value that failed or was held back
            // cannot affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* pin = &in;
            size_t inLeft = 1;
            char* pout = out;
            size_t outLeft = sizeof(out);
            size_t rc = iconv(cd, &pin, &inLeft, &pout, &outLeft);
            // Pages that combine characters hold a base letter back: flush it.
            if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &pout, &outLeft);
            if (rc != static_cast<size_t>(-1) && inLeft == 0) written = sizeof(out) - outLeft;
        }
        // Zero covers a missing descriptor and a failed conversion. The upper limit keeps the
        // memcpy below inside the three-byte row.
        if (written == 0 || written > kMaxUtf8PerByte) {
            written = Latin1ToUtf8(static_cast<unsigned char>(v), out);
        }
        d.length[v] = static_cast<uint8_t>(written);
        memcpy(d.bytes[v], out, written);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

Decoder gDecoders[kCodePageCount];
std::once_flag gDecoderOnce[kCodePageCount];

// Finds the page's slot and sets it up on first use; null means the page is not in kCodePages. The
// slots are static, so the returned pointer stays valid and callers do not free it.
Decoder* GetDecoder(uint16_t codePage) {
    for (size_t i = 0; i < kCodePageCount; ++i) {
        if (kCodePages[i].number != codePage) continue;
        Decoder& d = gDecoders[i];
        // Threads that arrive during the first setup wait here until it has finished, so none sees
        // a half-built table.
        std::call_once(gDecoderOnce[i], [&d, i] {
            d.info = &kCodePages[i];
            if (d.info->singleByte) {
                BuildTable(d);
            } else {
                d.cd = iconv_open("UTF-8", d.info->iconvName);
            }
        });
        return &d;
    }
    return nullptr;
}

void AppendLatin1(unsigned char byte, std::string& out) {
    char buf[2];
    out.append(buf, Latin1ToUtf8(byte, buf));
}

// Converts through the page's shared descriptor, appending to out. Without a descriptor each byte
// becomes its Latin-1 character, so the caller gets text in either case.
void DecodeMultiByte(Decoder& d, const char* text, size_t n, std::string& out) {
    if (d.cd == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < n; ++i) AppendLatin1(static_cast<unsigned char>(text[i]), out);
        return;
    }
    // Held for the whole text, because shift state and position carry over from one iconv call to
    // the next.
    std::lock_guard<std::mutex> guard(d.cdLock);
    iconv(d.cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = n;
    char chunk[256];
    while (inLeft > 0) {
        char* pout = chunk;
        size_t outLeft = sizeof(chunk);
        size_t rc = iconv(d.cd, &in, &inLeft, &pout, &outLeft);
        // Append before looking at rc: iconv may have converted good characters ahead of the one
        // it stopped at. E2BIG only means that chunk is full, and the loop goes on with the rest.
        out.append(chunk, sizeof(chunk) - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: its first byte stands for itself.
            AppendLatin1(static_cast<unsigned char>(*in), out);
            // Step over one byte only, so that the following byte can start a character of its
            // own. A lone 0x81 at the end of page 932 text is cut off: it is appended as C2 81 and
            // inLeft drops to 0.
            ++in;
            --inLeft;
            iconv(d.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

void ToUtf8(Decoder& d, const char* text, size_t n, std::string& out) {
    // Clearing comes first, so text must not point into out.
    out.clear();
    if (!d.info->singleByte) {
        DecodeMultiByte(d, text, n, out);
        return;
    }
    out.reserve(n * kMaxUtf8PerByte);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char v = static_cast<unsigned char>(text[i]);
        out.append(d.bytes[v], d.length[v]);
    }
}

// ---- languages ----

struct LanguageInfo {
    // Matched exactly, with no fallback to the primary language: 0x3000C is 3 * 65536 + 0xC and
    // has its own entry, while 0x1000C would find none and compare in byte order.
    uint32_t languageId;
    const char* localeName;
    uint16_t codePage;
};

// Languages without an 8-bit page of their own (Armenian, Bengali, Hindi)
// are read as 1252, the page such text arrives in from a Western host.
constexpr LanguageInfo kLanguages[] = {
    {0x36, "af_ZA.UTF-8", 1252}, {0x1C, "sq_AL.UTF-8", 1250},    {0x1, "ar_SA.UTF-8", 1256},
    {0x2B, "hy_AM.UTF-8", 1252}, {0x45, "bn_BD.UTF-8", 1252},    {0x2D, "eu_ES.UTF-8", 1252},
    {0x2, "bg_BG.UTF-8", 1251},  {0x23, "be_BY.UTF-8", 1251},    {0x3, "ca_ES.UTF-8", 1252},
    {0x4, "zh_CN.UTF-8", 936},   {0x1A, "hr_HR.UTF-8", 1250},    {0x5, "cs_CZ.UTF-8", 1250},
    {0x6, "da_DK.UTF-8", 1252},  {0x13, "nl_NL.UTF-8", 1252},    {0x9, "en_US.UTF-8", 1252},
    {0x25, "et_EE.UTF-8", 1257}, {0x29, "fa_IR.UTF-8", 1256},    {0xB, "fi_FI.UTF-8", 1252},
    {0xC, "fr_FR.UTF-8", 1252},  {0x3000C, "fr_CA.UTF-8", 1252}, {0x7, "de_DE.UTF-8", 1252},
    {0x8, "el_GR.UTF-8", 1253},  {0xD, "he_IL.UTF-8", 1255},     {0x39, "hi_IN.UTF-8", 1252},
    {0xE, "hu_HU.UTF-8", 1250},  {0xF, "is_IS.UTF-8", 1252},     {0x21, "id_ID.UTF-8", 1252},
    {0x10, "it_IT.UTF-8", 1252}, {0x11, "ja_JP.UTF-8", 932},     {0x12, "ko_KR.UTF-8", 949},
    {0x26, "lv_LV.UTF-8", 1257}, {0x27, "lt_LT.UTF-8", 1257},    {0x14, "nb_NO.UTF-8", 1252},
    {0x15, "pl_PL.UTF-8", 1250}, {0x16, "pt_BR.UTF-8", 1252},    {0x18, "ro_RO.UTF-8", 1250},
    {0x19, "ru_RU.UTF-8", 1251}, {0x20004, "zh_CN.UTF-8", 936},  {0x1B, "sk_SK.UTF-8", 1250},
    {0x24, "sl_SI.UTF-8", 1250}, {0xA, "es_ES.UTF-8", 1252},     {0x1D, "sv_SE.UTF-8", 1252},
    {0x1E, "th_TH.UTF-8", 874},  {0x10004, "zh_TW.UTF-8", 950},  {0x1F, "tr_TR.UTF-8", 1254},
    {0x22, "uk_UA.UTF-8", 1251}, {0x2A, "vi_VN.UTF-8", 1258},
};
constexpr size_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);

struct Collator {
    locale_t locale = static_cast<locale_t>(0);
    Decoder* decoder = nullptr;
    // Atomic because it can change while other threads compare; the other two fields are fixed
    // once call_once has returned.
    std::atomic<bool> forcedMissing{false};
};

Collator gCollators[kLanguageCount];
std::once_flag gCollatorOnce[kLanguageCount];

// Returns the entry even when its locale could not be made, so callers that collate go through
// UsableCollator. Null means an identifier outside kLanguages.
Collator* FindCollator(uint32_t languageId) {
    for (size_t i = 0; i < kLanguageCount; ++i) {
        if (kLanguages[i].languageId != languageId) continue;
        Collator& c = gCollators[i];
        std::call_once(gCollatorOnce[i], [&c, i] {
            c.decoder = GetDecoder(kLanguages[i].codePage);
            if (c.decoder != nullptr) {
                // A failure leaves locale at zero and is not tried again, so a locale installed
                // later is noticed only by a new process.
                c.locale = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, kLanguages[i].localeName,
                                     static_cast<locale_t>(0));
            }
        });
        return &c;
    }
    return nullptr;
}

const Collator* UsableCollator(uint32_t languageId) {
    const Collator* c = FindCollator(languageId);
    if (c == nullptr || c->locale == static_cast<locale_t>(0)) return nullptr;
    if (c->forcedMissing.load(std::memory_order_relaxed)) return nullptr;
    return c;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Collates two UTF-8 texts that may hold zero bytes: piece by piece, and a
// text that runs out of pieces first sorts first.
int CollatePieces(const std::string& a, const std::string& b, locale_t loc) {
    // c_str guarantees a zero byte at the end, so the last piece is terminated like the ones
    // before it.
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    const char* const ea = pa + a.size();
    const char* const eb = pb + b.size();
    for (;;) {
        const int r = strcoll_l(pa, pb, loc);
        if (r != 0) return Sign(r);
        // Both pointers now stand on a zero byte, either one inside the text or the terminator at
        // ea or eb. For "x\0y" against "x" the first pieces tie, pb is at its end and pa is not,
        // so the result is 1.
        pa += strlen(pa);
        pb += strlen(pb);
        if (pa == ea) return pb == eb ? 0 : -1;
        if (pb == eb) return 1;
        ++pa;
        ++pb;
    }
}

}  // namespace

int PLT_CompareByteOrder(const char* a, uint32_t na, const char* b, uint32_t nb) {
    const uint32_t n = na < nb ? na : nb;
    // With an empty side memcmp is skipped, so its pointer may be null.
    if (n > 0) {
        const int r = memcmp(a, b, n);
        if (r != 0) return Sign(r);
    }
    // Compared rather than subtracted, since an unsigned difference would wrap: lengths 1 and 3
    // give 0 - 1 = -1.
    return (na > nb) - (na < nb);
}

int PLT_CompareLocale(const char* a, uint32_t na, const char* b, uint32_t nb, uint32_t languageId) {
    // Identical ranges are settled before any locale is looked up or text converted.
    if (na == nb && (na == 0 || memcmp(a, b, na) == 0)) return 0;
    const Collator* c = UsableCollator(languageId);
    if (c == nullptr) return PLT_CompareByteOrder(a, na, b, nb);
    // One pair of buffers per thread: no locking is needed, and their capacity is reused by later
    // comparisons.
    thread_local std::string ua;
    thread_local std::string ub;
    ToUtf8(*c->decoder, a, na, ua);
    ToUtf8(*c->decoder, b, nb, ub);
    return CollatePieces(ua, ub, c->locale);
}

const char* PLT_LocaleName(uint32_t languageId) {
    for (const LanguageInfo& l : kLanguages)
        if (l.languageId == languageId) return l.localeName;
    return nullptr;
}

bool PLT_CodePageToUtf8(uint16_t codePage, const char* text, uint32_t n, std::string& out) {
    Decoder* d = GetDecoder(codePage);
    if (d == nullptr) return false;
    ToUtf8(*d, text, n, out);
    return true;
}

bool PLT_LocaleAvailable(uint32_t languageId) {
    return UsableCollator(languageId) != nullptr;
}

void PLT_SetLocaleMissingForTest(uint32_t languageId, bool missing) {
    // Uses FindCollator because UsableCollator would hide an entry already marked missing, and the
    // mark could then not be cleared.
    Collator* c = FindCollator(languageId);
    if (c != nullptr) c->forcedMissing.store(missing, std::memory_order_relaxed);
}
