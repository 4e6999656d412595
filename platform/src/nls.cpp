// Character sets over ICU: the CSID table, LMBCS measuring, translation
// between LMBCS, UTF-16 and loaded character sets, case and accent
// translation, and international comparison.
#include <vadav/nls.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

struct NLS_INFO {
    WORD csid;
    const char* icuName;  // null: UTF-16LE handled here
    bool available;       // the converter opened
    bool lmbcs;
    bool utf8;
    bool utf16;
    bool stateful;  // escape-sequence encodings: output cut by bytes
    int maxCharSize;
    std::atomic<int> loads;
    BYTE leadLength[256];  // bytes of a character by its first byte (0: ask ICU)
};

namespace {

constexpr const char* kLmbcs = "LMBCS-1";

// CSID -> ICU converter. Several ids share a converter.
struct CharsetRow {
    WORD csid;
    const char* icuName;
};
constexpr CharsetRow kCharsets[] = {
    {0x001F, "US-ASCII"},     {0x0020, "ISO-8859-1"},   {0x0021, "ISO-8859-2"},   {0x0022, "ISO-8859-3"},
    {0x0023, "ISO-8859-4"},   {0x0024, "ISO-8859-5"},   {0x0025, "ISO-8859-6"},   {0x0026, "ISO-8859-7"},
    {0x0027, "ISO-8859-8"},   {0x0028, "ISO-8859-9"},   {0x0017, "EUC-JP"},       {0x001A, "Big5"},
    {0x001B, "GBK"},          {0x001C, "Shift_JIS"},    {0x0040, "ibm-37"},       {0x0050, "windows-1250"},
    {0x0051, "windows-1251"}, {0x0052, "windows-1252"}, {0x0053, "windows-1253"}, {0x0054, "windows-1254"},
    {0x0055, "windows-1255"}, {0x0056, "windows-1256"}, {0x0057, "windows-1257"}, {0x0058, "windows-1258"},
    {0x0090, "TIS-620"},      {0x00A0, nullptr},        {0x00AA, "UTF-7"},        {0x00AB, "UTF-8"},
    {0x0100, kLmbcs},         {0x0101, kLmbcs},         {0x0102, kLmbcs},         {0x0C00, "ibm-856"},
    {0x0CCC, "ISO-2022-JP"},  {0x0CCD, "ISO-2022-JP"},  {0x0CE5, "EUC-JP"},       {0x0CE6, "EUC-TW"},
    {0x0CE7, "EUC-KR"},       {0x0CE8, "EUC-CN"},       {0x0CEA, "ibm-921"},      {0x0CEB, "ibm-922"},
    {0x0CEC, "KOI8-R"},       {0x0CEE, "windows-1258"}, {0x0CEF, "ISO-8859-10"},  {0x0D1C, "ISO-8859-8-I"},
    {0x0D1F, "ISO-8859-15"},
};
constexpr size_t kCharsetCount = sizeof kCharsets / sizeof kCharsets[0];

NLS_INFO gInfos[kCharsetCount];
std::once_flag gInitOnce;
NLS_INFO* gLmbcsInfo = nullptr;

// The LMBCS bytes of U+0000 to U+00FF where the converter writes them alike
// whatever came before (0 bytes: ask the converter): ASCII and the Latin
// letters of the first group. Most texts are made of these alone.
struct LatinLmbcs {
    BYTE length[256];
    BYTE bytes[256][3];
};
LatinLmbcs gLatinLmbcs;

// ---- Converters: one per thread and character set (ICU converters are not shareable).

struct ConverterCache {
    std::unordered_map<std::string, UConverter*> open;
    // The last converter asked for: a translation asks for the same one
    // again and again, and a short name compares faster than it hashes.
    std::string lastName;
    UConverter* last = nullptr;
    ~ConverterCache() {
        for (auto& e : open) ucnv_close(e.second);
    }
    UConverter* get(const char* name) {
        if (last && lastName == name) {
            ucnv_reset(last);
            return last;
        }
        auto it = open.find(name);
        if (it != open.end()) {
            ucnv_reset(it->second);
            lastName = name;
            last = it->second;
            return it->second;
        }
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        if (U_FAILURE(err) || !c) return nullptr;
        open.emplace(name, c);
        lastName = name;
        last = c;
        return c;
    }
};
thread_local ConverterCache tConverters;

void InitInfos() {
    for (size_t i = 0; i < kCharsetCount; ++i) {
        NLS_INFO& info = gInfos[i];
        info.csid = kCharsets[i].csid;
        info.icuName = kCharsets[i].icuName;
        info.loads = 0;
        info.lmbcs = info.icuName && strcmp(info.icuName, kLmbcs) == 0;
        info.utf8 = info.icuName && strcmp(info.icuName, "UTF-8") == 0;
        info.utf16 = info.icuName == nullptr;
        memset(info.leadLength, 0, sizeof info.leadLength);
        info.available = true;
        info.stateful = false;
        info.maxCharSize = 2;
        if (info.utf16) continue;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(info.icuName, &err);
        if (U_FAILURE(err) || !c) {
            info.available = false;
            continue;
        }
        info.maxCharSize = ucnv_getMaxCharSize(c);
        UConverterType type = ucnv_getType(c);
        info.stateful = type == UCNV_ISO_2022 || type == UCNV_UTF7 || type == UCNV_HZ || type == UCNV_SCSU ||
                        type == UCNV_BOCU1 || type == UCNV_IMAP_MAILBOX || type == UCNV_EBCDIC_STATEFUL;
        if (info.lmbcs) {
            // Character widths by first byte, as ICU's LMBCS reader consumes them.
            for (int b = 0; b < 256; ++b) {
                const char probe[4] = {static_cast<char>(b), 0x41, 0x41, 0x41};
                const char* s = probe;
                ucnv_reset(c);
                err = U_ZERO_ERROR;
                ucnv_getNextUChar(c, &s, probe + 4, &err);
                long n = s - probe;
                info.leadLength[b] = static_cast<BYTE>(n >= 1 && n <= 3 ? n : 1);
            }
            info.leadLength[0] = 1;
        } else if (info.utf8) {
            for (int b = 0; b < 256; ++b)
                info.leadLength[b] = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
        } else if (info.maxCharSize == 1) {
            memset(info.leadLength, 1, sizeof info.leadLength);
        }
        ucnv_close(c);
    }
    for (auto& info : gInfos)
        if (info.csid == NLS_CS_LMBCS) gLmbcsInfo = &info;
    memset(&gLatinLmbcs, 0, sizeof gLatinLmbcs);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(kLmbcs, &err);
    if (U_FAILURE(err) || !c) return;
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int u = 0; u < 256 && U_SUCCESS(err); ++u) {
        const UChar unit = static_cast<UChar>(u);
        char out[8];
        ucnv_reset(c);
        UErrorCode one = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(c, out, sizeof out, &unit, 1, &one);
        // Past ASCII only a single byte is sure to be written alike in any
        // text: a character of another group may be written in the group
        // used last.
        if (U_FAILURE(one) || n < 1 || n > 3 || (u >= 0x80 && n != 1)) continue;
        gLatinLmbcs.length[u] = static_cast<BYTE>(n);
        memcpy(gLatinLmbcs.bytes[u], out, static_cast<size_t>(n));
    }
    ucnv_close(c);
}

void EnsureInit() { std::call_once(gInitOnce, InitInfos); }

// The info a caller handed in: null means LMBCS; anything but one of ours is refused.
const NLS_INFO* Resolve(NLS_PINFO info) {
    EnsureInit();
    if (!info) return gLmbcsInfo;
    // One of the table's entries, by its place (addresses as numbers, so
    // that any other pointer compares safely).
    const uintptr_t first = reinterpret_cast<uintptr_t>(gInfos), at = reinterpret_cast<uintptr_t>(info);
    if (at < first || at - first >= sizeof gInfos || (at - first) % sizeof(NLS_INFO) != 0) return nullptr;
    const NLS_INFO& i = gInfos[(at - first) / sizeof(NLS_INFO)];
    return i.available ? &i : nullptr;
}

// The high byte of the UTF-16 unit in a 0x14 sequence; a unit whose low byte
// is 0 is written 0x14 0xF6 <high> so that no zero byte appears.
int LmbcsUnitHigh(const BYTE* p) { return p[1] == 0xF6 ? p[2] : p[1]; }
bool IsHighSurrogateLmbcs(const BYTE* p) {
    return p[0] == 0x14 && LmbcsUnitHigh(p) >= 0xD8 && LmbcsUnitHigh(p) <= 0xDB;
}
bool IsLowSurrogateLmbcs(const BYTE* p) {
    return p[0] == 0x14 && LmbcsUnitHigh(p) >= 0xDC && LmbcsUnitHigh(p) <= 0xDF;
}

// KS X 1001 spells a Hangul syllable it lacks as eight bytes: the filler
// A4 D4, then the initial, medial and final jamo (A4 xx each; the filler
// again for no final). These are the second bytes, by jamo index.
constexpr BYTE kKsInitial[19] = {0xA1, 0xA2, 0xA4, 0xA7, 0xA8, 0xA9, 0xB1, 0xB2, 0xB3, 0xB5,
                                 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE};
constexpr BYTE kKsMedial[21] = {0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
                                0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3};
constexpr BYTE kKsFinal[28] = {0xD4, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA9, 0xAA,
                               0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB4, 0xB5,
                               0xB6, 0xB7, 0xB8, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE};
constexpr char16_t kHangulFiller = 0x3164;  // A4 D4
constexpr char16_t kFirstSyllable = 0xAC00, kLastSyllable = 0xD7A3;

int KsJamoIndex(const BYTE* table, size_t count, BYTE second) {
    for (size_t i = 0; i < count; ++i)
        if (table[i] == second) return static_cast<int>(i);
    return -1;
}

// The syllable the three jamo after a filler spell (second bytes), or 0.
char16_t KsSyllable(BYTE initial, BYTE medial, BYTE final) {
    const int l = KsJamoIndex(kKsInitial, 19, initial), v = KsJamoIndex(kKsMedial, 21, medial),
              t = KsJamoIndex(kKsFinal, 28, final);
    if (l < 0 || v < 0 || t < 0) return 0;
    return static_cast<char16_t>(kFirstSyllable + (l * 21 + v) * 28 + t);
}

// 8 when p holds a composed syllable (never read past a NUL or `avail`).
size_t KsComposition(const BYTE* p, size_t avail) {
    for (size_t k = 0; k < 8; ++k)
        if (k >= avail || p[k] == 0 || (k % 2 == 0 && p[k] != 0xA4)) return 0;
    return p[1] == 0xD4 && KsSyllable(p[3], p[5], p[7]) ? 8 : 0;
}

// A GB18030 four-byte sequence at p: 81-FE, 30-39, 81-FE, 30-39.
bool GbFourBytes(const BYTE* p, size_t avail) {
    return avail >= 4 && p[0] >= 0x81 && p[0] <= 0xFE && p[1] >= 0x30 && p[1] <= 0x39 && p[2] >= 0x81 &&
           p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39;
}

// EUC-KR read by the converter gives a composed syllable as its filler and
// three jamo: they become the syllable.
void ComposeKsSyllables(std::u16string& text) {
    auto second = [](char16_t c) { return c >= 0x3131 && c <= 0x318E ? static_cast<BYTE>(c - 0x3131 + 0xA1) : 0; };
    size_t to = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kHangulFiller && i + 3 < text.size()) {
            const BYTE l = second(text[i + 1]), v = second(text[i + 2]),
                       t = text[i + 3] == kHangulFiller ? 0xD4 : second(text[i + 3]);
            const char16_t syllable = l && v && t ? KsSyllable(l, v, t) : 0;
            if (syllable) {
                text[to++] = syllable;
                i += 3;
                continue;
            }
        }
        text[to++] = text[i];
    }
    text.resize(to);
}

// Writing EUC-KR: a syllable the set lacks goes out composed; anything
// else unmapped is skipped or replaced as asked.
void KsComposeOut(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                  UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason == UCNV_UNASSIGNED && codePoint >= kFirstSyllable && codePoint <= kLastSyllable) {
        const int index = codePoint - kFirstSyllable;
        const char bytes[8] = {'\xA4', '\xD4', '\xA4', static_cast<char>(kKsInitial[index / 588]),
                               '\xA4', static_cast<char>(kKsMedial[index % 588 / 28]),
                               '\xA4', static_cast<char>(kKsFinal[index % 28])};
        *err = U_ZERO_ERROR;
        ucnv_cbFromUWriteBytes(args, bytes, 8, 0, err);
        return;
    }
    if (context)
        UCNV_FROM_U_CALLBACK_SKIP(nullptr, args, units, length, codePoint, reason, err);
    else
        UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, codePoint, reason, err);
}

// Bytes of the character at p; `avail` bytes are known to be readable
// (SIZE_MAX when unknown: then nothing past a NUL is read).
size_t CharLength(const NLS_INFO& info, const BYTE* p, size_t avail) {
    if (avail == 0) return 0;
    size_t n;
    if (info.utf16) {
        if (avail < 2) return avail;
        WORD unit = static_cast<WORD>(p[0] | (p[1] << 8));
        n = (unit >= 0xD800 && unit <= 0xDBFF) ? 4 : 2;
        return std::min(n, avail);
    }
    if (info.leadLength[p[0]]) {
        n = info.leadLength[p[0]];
        // No multi-byte character holds a zero byte (LMBCS writes a zero low
        // byte as 0xF6): a NUL after a lead byte ends a cut character.
        for (size_t k = 1; k < n; ++k)
            if (k >= avail || (avail == SIZE_MAX && p[k] == 0)) return k;
        if (info.lmbcs && n == 3 && IsHighSurrogateLmbcs(p) && avail >= 6 &&
            (avail != SIZE_MAX || (p[3] == 0x14 && p[4] != 0 && p[5] != 0)) && IsLowSurrogateLmbcs(p + 3))
            return 6;
        return n;
    }
    // Longer characters than the converters measure: GB18030's four bytes
    // (GBK is read as GB18030) and a composed Hangul syllable.
    const bool gbk = strcmp(info.icuName, "GBK") == 0;
    if (gbk && GbFourBytes(p, avail)) return 4;
    if (strcmp(info.icuName, "EUC-KR") == 0 && KsComposition(p, avail)) return 8;
    // Multi-byte sets: ask ICU, over a window that never passes a NUL.
    size_t window = 0;
    while (window < static_cast<size_t>(info.maxCharSize) && window < avail &&
           (window == 0 || p[window] != 0))
        ++window;
    UConverter* c = tConverters.get(info.icuName);
    if (!c) return 1;
    const char* s = reinterpret_cast<const char*>(p);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getNextUChar(c, &s, s + window, &err);
    n = static_cast<size_t>(s - reinterpret_cast<const char*>(p));
    return n ? n : 1;
}

// ---- Decoding and encoding ---------------------------------------------------

// Length of the designation of a 94-character set to G0 at p ("ESC ( B",
// "ESC $ B", "ESC $ ( D"), or 0.
size_t G0Designation(const BYTE* p, const BYTE* end) {
    if (end - p < 3 || p[0] != 0x1B) return 0;
    if (p[1] == '(' || (p[1] == '$' && p[2] != '(' && p[2] != ')' && p[2] != '*' && p[2] != '+'))
        return p[2] >= 0x30 && p[2] <= 0x7E ? 3 : 0;
    if (p[1] == '$' && p[2] == '(' && end - p >= 4 && p[3] >= 0x30 && p[3] <= 0x7E) return 4;
    return 0;
}

// ISO-2022 text without the G0 designations that another one follows at
// once: they change nothing, yet the converter refuses two escapes in a row,
// and mailers write one per character ("ESC $ B xx ESC ( B ESC $ B yy").
std::string WithoutIdleDesignations(const BYTE* src, size_t len) {
    const BYTE* const end = src + len;
    std::string kept;
    kept.reserve(len);
    for (const BYTE* p = src; p < end;) {
        const size_t n = G0Designation(p, end);
        if (n && G0Designation(p + n, end)) {
            p += n;
            continue;
        }
        kept += static_cast<char>(*p++);
    }
    return kept;
}

// Reading GB18030: the byte 0x80 alone is GBK's euro sign; any other
// sequence the set lacks is replaced as usual.
void GbkEuro(const void*, UConverterToUnicodeArgs* args, const char* units, int32_t length,
             UConverterCallbackReason reason, UErrorCode* err) {
    if ((reason == UCNV_ILLEGAL || reason == UCNV_UNASSIGNED) && length == 1 &&
        static_cast<unsigned char>(units[0]) == 0x80) {
        static const UChar kEuro = 0x20AC;
        *err = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &kEuro, 1, 0, err);
        return;
    }
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, err);
}

bool Decode(const char* icuName, bool utf16, const BYTE* src, size_t len, std::u16string& out) {
    out.clear();
    if (len == 0) return true;
    std::string settled;
    if (!utf16 && strncmp(icuName, "ISO-2022", 8) == 0 && memchr(src, 0x1B, len)) {
        settled = WithoutIdleDesignations(src, len);
        src = reinterpret_cast<const BYTE*>(settled.data());
        len = settled.size();
        if (len == 0) return true;
    }
    if (utf16) {
        out.reserve(len / 2);
        for (size_t i = 0; i + 1 < len; i += 2)
            out.push_back(static_cast<char16_t>(src[i] | (src[i + 1] << 8)));
        return true;
    }
    if (strcmp(icuName, "UTF-8") == 0 && len < INT32_MAX) {
        // Well-formed UTF-8 reads the same without a converter (and never
        // takes more units than bytes); anything else is left to the
        // converter and its substitutions.
        out.resize(len);
        int32_t n = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(len), &n,
                      reinterpret_cast<const char*>(src), static_cast<int32_t>(len), &err);
        if (U_SUCCESS(err) && n >= 0 && static_cast<size_t>(n) <= len) {
            out.resize(static_cast<size_t>(n));
            return true;
        }
    }
    // GBK text is read as GB18030, its superset (four-byte sequences too);
    // the one byte GBK gives the euro sign GB18030 lacks, and is taken back.
    const bool gbk = strcmp(icuName, "GBK") == 0;
    UConverter* c = tConverters.get(gbk ? "GB18030" : icuName);
    if (!c) return false;
    UErrorCode err = U_ZERO_ERROR;
    if (gbk) ucnv_setToUCallBack(c, GbkEuro, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    const char* s = reinterpret_cast<const char*>(src);
    // One pass into room for a unit per byte (enough for nearly every text);
    // a longer result is measured and converted again.
    out.resize(len + 1);
    int32_t need = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), s,
                                 static_cast<int32_t>(len), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(need));
        err = U_ZERO_ERROR;
        ucnv_reset(c);
        ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), need, s, static_cast<int32_t>(len), &err);
    }
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(need));
    if (strcmp(icuName, "EUC-KR") == 0) ComposeKsSyllables(out);
    return true;
}

bool EncodeIcu(UConverter* c, const char16_t* in, size_t n, bool strip, std::string& out, bool ks = false) {
    UErrorCode err = U_ZERO_ERROR;
    if (ks) {
        static const bool kStripUnknown = true;
        ucnv_setFromUCallBack(c, KsComposeOut, strip ? &kStripUnknown : nullptr, nullptr, nullptr, &err);
        err = U_ZERO_ERROR;
        ucnv_setSubstChars(c, "?", 1, &err);
    } else if (strip) {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &err);
    } else {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
        err = U_ZERO_ERROR;
        ucnv_setSubstChars(c, "?", 1, &err);
    }
    err = U_ZERO_ERROR;
    const UChar* u = reinterpret_cast<const UChar*>(in);
    // One pass into the most the text can take; measured and converted
    // again should it still not fit.
    out.resize(static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(n, ucnv_getMaxCharSize(c))));
    int32_t need =
        ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), u, static_cast<int32_t>(n), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(need));
        err = U_ZERO_ERROR;
        ucnv_reset(c);
        ucnv_fromUChars(c, out.data(), need, u, static_cast<int32_t>(n), &err);
    }
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(need));
    return true;
}

// The character of well-formed UTF-8 at p below U+0100 (p moves past it),
// or -1.
int NextLatin(const BYTE*& p, const BYTE* end) {
    if (*p < 0x80) return *p++;
    if ((*p != 0xC2 && *p != 0xC3) || end - p < 2 || (p[1] & 0xC0) != 0x80) return -1;
    const int u = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    p += 2;
    return u;
}

// Writes the LMBCS of the characters `next` reads (-1 at the end) into out,
// cut after the last whole character that fits in cap bytes as Encode cuts.
template <typename Next>
size_t WriteLatinLmbcs(Next next, BYTE* out, size_t cap, bool* cut) {
    size_t at = 0;
    for (int u; (u = next()) >= 0;) {
        const size_t n = gLatinLmbcs.length[u];
        if (at + n > cap) {
            *cut = true;
            break;
        }
        if (n == 1)
            out[at] = gLatinLmbcs.bytes[u][0];
        else
            memcpy(out + at, gLatinLmbcs.bytes[u], n);
        at += n;
    }
    return at;
}

// LMBCS of a text all of whose characters gLatinLmbcs holds, cut as Encode
// cuts; false (out untouched) for any other text.
bool EncodeLatinLmbcs(const std::u16string& text, size_t cap, std::string& out, bool* cut) {
    size_t bytes = 0;
    for (char16_t u : text) {
        if (u > 0xFF || !gLatinLmbcs.length[u]) return false;
        bytes += gLatinLmbcs.length[u];
    }
    out.resize(std::min(bytes, cap));
    size_t i = 0;
    auto next = [&]() { return i < text.size() ? int(text[i++]) : -1; };
    out.resize(WriteLatinLmbcs(next, reinterpret_cast<BYTE*>(out.data()), out.size(), cut));
    return true;
}

// The same from UTF-8 straight into the caller's room; false (nothing
// written) when a character is not held or the UTF-8 is not well formed.
bool Utf8LatinLmbcs(const BYTE* src, size_t len, BYTE* out, size_t cap, size_t* written, bool* cut) {
    const BYTE* const end = src + len;
    for (const BYTE* p = src; p < end;) {
        const int u = NextLatin(p, end);
        if (u < 0 || !gLatinLmbcs.length[u]) return false;
    }
    const BYTE* p = src;
    auto next = [&]() { return p < end ? NextLatin(p, end) : -1; };
    *written = WriteLatinLmbcs(next, out, cap, cut);
    return true;
}

// Encodes text into at most `cap` bytes, cutting after a whole character.
// Returns false when the converter fails; *cut tells whether text was left out.
bool Encode(const char* icuName, bool utf16, bool stateful, const std::u16string& text, size_t cap,
            bool strip, std::string& out, bool* cut) {
    *cut = false;
    out.clear();
    if (utf16) {
        size_t i = 0;
        while (i < text.size()) {
            size_t units = (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) ? 2 : 1;
            if (out.size() + units * 2 > cap) {
                *cut = true;
                break;
            }
            for (size_t k = 0; k < units; ++k) {
                out += static_cast<char>(text[i + k] & 0xFF);
                out += static_cast<char>(text[i + k] >> 8);
            }
            i += units;
        }
        return true;
    }
    if (icuName == kLmbcs && EncodeLatinLmbcs(text, cap, out, cut)) return true;
    UConverter* c = tConverters.get(icuName);
    if (!c) return false;
    const bool ks = strcmp(icuName, "EUC-KR") == 0;
    if (!EncodeIcu(c, text.data(), text.size(), strip, out, ks)) return false;
    if (out.size() <= cap) return true;
    *cut = true;
    if (stateful) {
        // Escape-sequence encodings cannot be cut per character: cut by bytes.
        out.resize(cap);
        return true;
    }
    std::string whole;
    whole.swap(out);
    std::string portion;
    size_t i = 0;
    while (i < text.size()) {
        size_t units = (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) ? 2 : 1;
        ucnv_reset(c);
        if (!EncodeIcu(c, text.data() + i, units, strip, portion, ks)) return false;
        if (out.size() + portion.size() > cap) break;
        out += portion;
        i += units;
    }
    return true;
}

size_t SourceLength(const BYTE* src, WORD len, bool utf16) {
    if (len != NLS_NULLTERM) return len;
    if (!utf16) return strlen(reinterpret_cast<const char*>(src));
    size_t n = 0;
    while (src[n] != 0 || src[n + 1] != 0) n += 2;
    return n;
}

// ---- Collation -----------------------------------------------------------

struct Collators {
    UCollator* byFlags[4] = {nullptr, nullptr, nullptr, nullptr};
    ~Collators() {
        for (auto* c : byFlags)
            if (c) ucol_close(c);
    }
    UCollator* get(DWORD flags) {
        unsigned k = flags & 3u;
        if (byFlags[k]) return byFlags[k];
        UErrorCode err = U_ZERO_ERROR;
        UCollator* c = ucol_open("", &err);
        if (U_FAILURE(err) || !c) return nullptr;
        bool accents = k & INTL_ACCENT_SENSITIVE, cases = k & INTL_CASE_SENSITIVE;
        ucol_setStrength(c, accents && cases ? UCOL_TERTIARY : accents ? UCOL_SECONDARY : UCOL_PRIMARY);
        if (cases && !accents) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &err);
        byFlags[k] = c;
        return c;
    }
};
thread_local Collators tCollators;

bool DecodeLmbcs(const BYTE* src, size_t len, std::u16string& out) {
    // Printable ASCII is the same in both (group bytes are all below 0x20):
    // most texts need no converter.
    if (std::all_of(src, src + len, [](BYTE b) { return b >= 0x20 && b < 0x7F; })) {
        out.assign(src, src + len);
        return true;
    }
    return Decode(kLmbcs, false, src, len, out);
}

bool EncodeLmbcs(const std::u16string& text, size_t cap, std::string& out, bool* cut) {
    return Encode(kLmbcs, false, false, text, cap, false, out, cut);
}

// Copies out into a caller's buffer of outLength bytes, NUL after it when there is room.
WORD Deliver(const std::string& data, char* out, WORD outLength) {
    size_t n = std::min<size_t>(data.size(), outLength);
    memcpy(out, data.data(), n);
    if (n < outLength) out[n] = '\0';
    return static_cast<WORD>(n);
}

}  // namespace

extern "C" {

NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO* retInfo) {
    if (!retInfo) return NLS_BADPARM;
    *retInfo = nullptr;
    EnsureInit();
    for (auto& info : gInfos) {
        if (info.csid == csid) {
            if (!info.available) return NLS_CHARSETNOTFOUND;
            info.loads.fetch_add(1);
            *retInfo = &info;
            return NLS_SUCCESS;
        }
    }
    return NLS_CHARSETNOTFOUND;
}

NLS_STATUS NLS_unload_charset(NLS_PINFO info) {
    if (!info || !Resolve(info)) return NLS_BADPARM;
    if (info == gLmbcsInfo && info->loads.load() == 0) return NLS_SUCCESS;  // OSGetLMBCSCLS's, never loaded
    int n = info->loads.load();
    while (n > 0 && !info->loads.compare_exchange_weak(n, n - 1)) {
    }
    return NLS_SUCCESS;
}

NLS_PINFO OSGetLMBCSCLS(void) {
    EnsureInit();
    return gLmbcsInfo;
}

NLS_STATUS NLS_string_bytes(const BYTE* str, WORD numChars, WORD* retBytes, NLS_PINFO pinfo) {
    if (retBytes) *retBytes = 0;
    const NLS_INFO* info = Resolve(pinfo);
    if (!retBytes || !info || (!str && numChars != 0)) return NLS_BADPARM;
    if (numChars == 0) return NLS_SUCCESS;
    if (numChars == NLS_NULLTERM) {
        size_t n = SourceLength(str, NLS_NULLTERM, info->utf16) + (info->utf16 ? 2 : 1);
        if (n > 0xFFFF) return NLS_BUFFERTOOSMALL;
        *retBytes = static_cast<WORD>(n);
        return NLS_SUCCESS;
    }
    size_t total = 0;
    for (WORD i = 0; i < numChars; ++i) {
        total += CharLength(*info, str + total, SIZE_MAX);
        if (total > 0xFFFF) return NLS_BUFFERTOOSMALL;
    }
    *retBytes = static_cast<WORD>(total);
    return NLS_SUCCESS;
}

NLS_STATUS NLS_string_chars(const BYTE* str, WORD numBytes, WORD* retChars, NLS_PINFO pinfo) {
    if (retChars) *retChars = 0;
    const NLS_INFO* info = Resolve(pinfo);
    if (!retChars || !info || (!str && numBytes != 0)) return NLS_BADPARM;
    if (numBytes == 0) return NLS_SUCCESS;
    size_t len = SourceLength(str, numBytes, info->utf16);
    size_t pos = 0, chars = 0;
    while (pos < len) {
        pos += CharLength(*info, str + pos, len - pos);
        ++chars;
    }
    *retChars = static_cast<WORD>(std::min<size_t>(chars, 0xFFFF));
    return NLS_SUCCESS;
}

BOOL NLS_isleadbyte(BYTE c, NLS_PINFO pinfo) {
    const NLS_INFO* info = Resolve(pinfo);
    if (!info || info->utf16) return FALSE;
    if (info->leadLength[c]) return info->leadLength[c] > 1 ? TRUE : FALSE;
    // A byte that ICU cannot finish alone starts a longer character.
    UConverter* conv = tConverters.get(info->icuName);
    if (!conv) return FALSE;
    const char one[1] = {static_cast<char>(c)};
    const char* s = one;
    UChar u[4];
    UChar* t = u;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &t, u + 4, &s, one + 1, nullptr, FALSE, &err);
    return U_SUCCESS(err) && t == u ? TRUE : FALSE;
}

BOOL NLS_isalpha(const BYTE* ch, NLS_PINFO pinfo) {
    const NLS_INFO* info = Resolve(pinfo);
    if (!ch || !info) return FALSE;
    size_t n = CharLength(*info, ch, SIZE_MAX);
    std::u16string u;
    if (!Decode(info->icuName, info->utf16, ch, n, u) || u.empty()) return FALSE;
    UChar32 cp;
    size_t i = 0;
    U16_NEXT(u.data(), i, u.size(), cp);
    return u_isalpha(cp) ? TRUE : FALSE;
}

NLS_STATUS NLS_translate(const BYTE* source, WORD srcLength, BYTE* target, WORD* targetLength, WORD flags,
                         NLS_PINFO pinfo) {
    if (!targetLength) return NLS_BADPARM;
    WORD cap = *targetLength;
    *targetLength = 0;
    const NLS_INFO* info = Resolve(pinfo);
    if (!target || !info || (!source && srcLength != 0)) return NLS_BADPARM;
    if (srcLength == 0) return NLS_SUCCESS;

    bool srcLmbcs = flags & NLS_SOURCEISLMBCS, srcUtf16 = !srcLmbcs && (flags & NLS_SOURCEISUNICODE);
    bool dstLmbcs = flags & NLS_TARGETISLMBCS, dstUtf16 = !dstLmbcs && (flags & NLS_TARGETISUNICODE);
    const char* srcName = srcLmbcs ? kLmbcs : srcUtf16 ? nullptr : info->icuName;
    bool srcIsUtf16 = srcUtf16 || (!srcLmbcs && info->utf16);
    const char* dstName = dstLmbcs ? kLmbcs : dstUtf16 ? nullptr : info->icuName;
    bool dstIsUtf16 = dstUtf16 || (!dstLmbcs && info->utf16);
    bool dstStateful = !dstLmbcs && !dstUtf16 && info->stateful;

    size_t len = SourceLength(source, srcLength, srcIsUtf16);
    bool terminate = (flags & NLS_NULLTERMINATE) != 0;
    size_t written = 0;
    bool cut = false;
    if (dstLmbcs && !srcIsUtf16 && info->utf8 && srcName == info->icuName &&
        Utf8LatinLmbcs(source, len, target, cap, &written, &cut)) {
        if (terminate && written < cap) target[written] = 0;
        *targetLength = static_cast<WORD>(written);
        return cut ? NLS_BUFFERTOOSMALL : NLS_SUCCESS;
    }
    std::u16string text;
    if (!Decode(srcName, srcIsUtf16, source, len, text)) return NLS_INVALIDDATA;
    size_t room = cap;
    std::string out;
    if (!Encode(dstName, dstIsUtf16, dstStateful, text, room, (flags & NLS_STRIPUNKNOWN) != 0, out, &cut))
        return NLS_INVALIDDATA;
    memcpy(target, out.data(), out.size());
    written = out.size();
    size_t nul = dstIsUtf16 ? 2 : 1;
    if (terminate && written + nul <= cap) {
        memset(target + written, 0, nul);
    }
    *targetLength = static_cast<WORD>(written);
    return cut ? NLS_BUFFERTOOSMALL : NLS_SUCCESS;
}

WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength) {
    if (!in || !out || outLength == 0) return 0;
    EnsureInit();
    const BYTE* src = reinterpret_cast<const BYTE*>(in);
    std::u16string text;
    std::string result;
    bool cut = false;
    switch (mode) {
        case OS_TRANSLATE_NATIVE_TO_LMBCS:
        case OS_TRANSLATE_UTF8_TO_LMBCS:
            if (!Decode("UTF-8", false, src, inLength, text) || !EncodeLmbcs(text, outLength, result, &cut))
                return 0;
            break;
        case OS_TRANSLATE_LMBCS_TO_NATIVE:
        case OS_TRANSLATE_LMBCS_TO_UTF8:
            if (!DecodeLmbcs(src, inLength, text) ||
                !Encode("UTF-8", false, false, text, outLength, false, result, &cut))
                return 0;
            break;
        case OS_TRANSLATE_LMBCS_TO_UNICODE:
            if (!DecodeLmbcs(src, inLength, text) ||
                !Encode(nullptr, true, false, text, outLength, false, result, &cut))
                return 0;
            break;
        case OS_TRANSLATE_UNICODE_TO_LMBCS:
            if (!Decode(nullptr, true, src, inLength, text) || !EncodeLmbcs(text, outLength, result, &cut))
                return 0;
            break;
        case OS_TRANSLATE_LOWER_TO_UPPER:
        case OS_TRANSLATE_UPPER_TO_LOWER: {
            if (!DecodeLmbcs(src, inLength, text)) return 0;
            std::u16string mapped(text.size() * 3 + 1, u'\0');
            UErrorCode err = U_ZERO_ERROR;
            auto fn = mode == OS_TRANSLATE_LOWER_TO_UPPER ? u_strToUpper : u_strToLower;
            int32_t n =
                fn(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()),
                   reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &err);
            if (U_FAILURE(err)) return 0;
            mapped.resize(static_cast<size_t>(n));
            if (!EncodeLmbcs(mapped, outLength, result, &cut)) return 0;
            break;
        }
        case OS_TRANSLATE_UNACCENT: {
            if (!DecodeLmbcs(src, inLength, text)) return 0;
            UErrorCode err = U_ZERO_ERROR;
            const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
            if (U_FAILURE(err)) return 0;
            std::u16string decomposed(text.size() * 4 + 1, u'\0');
            int32_t n = unorm2_normalize(
                nfd, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                reinterpret_cast<UChar*>(decomposed.data()), static_cast<int32_t>(decomposed.size()), &err);
            if (U_FAILURE(err)) return 0;
            std::u16string plain;
            for (int32_t i = 0; i < n; ++i)
                if (u_charType(decomposed[static_cast<size_t>(i)]) != U_NON_SPACING_MARK)
                    plain += decomposed[static_cast<size_t>(i)];
            if (!EncodeLmbcs(plain, outLength, result, &cut)) return 0;
            break;
        }
        default:
            return 0;
    }
    return Deliver(result, out, outLength);
}

int IntlTextCompare(const void* text1, WORD length1, const void* text2, WORD length2, DWORD flags) {
    EnsureInit();
    static const BYTE empty[1] = {0};
    const BYTE* a = text1 ? static_cast<const BYTE*>(text1) : empty;
    const BYTE* b = text2 ? static_cast<const BYTE*>(text2) : empty;
    size_t la = text1 ? SourceLength(a, length1, false) : 0;
    size_t lb = text2 ? SourceLength(b, length2, false) : 0;
    // Equal bytes collate equal under every flag.
    if (la == lb && memcmp(a, b, la) == 0) return 0;
    // The thread's decoded texts, kept for the next comparison: a sort
    // compares over and over, and would otherwise allocate both each time.
    // Only the room of ordinary texts is kept.
    thread_local std::u16string ua, ub;
    DecodeLmbcs(a, la, ua);
    DecodeLmbcs(b, lb, ub);
    UCollator* coll = tCollators.get(flags);
    int result;
    if (!coll) {
        result = ua < ub ? -1 : ua > ub ? 1 : 0;
    } else {
        UCollationResult r =
            ucol_strcoll(coll, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                         reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
        result = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }
    constexpr size_t kKeptUnits = 4096;
    if (ua.capacity() > kKeptUnits) std::u16string().swap(ua);
    if (ub.capacity() > kKeptUnits) std::u16string().swap(ub);
    return result;
}

}  // extern "C"
