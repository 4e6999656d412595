/* UNID and replica-ID texts, and the CSID / character-set name table. */
#include "session/ids.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <cjson/cJSON.h>
#include <vadav/database.h>
#include <vadav/note.h>

#include "base/status.h"
#include "session/jsonin.h"

// A terminated text shorter than count is rejected at its zero byte, so nothing beyond it is read.
// A count of 0 gives true.
bool IsHexText(const char* text, size_t count) {
    for (size_t i = 0; i < count; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

namespace {

// Expects eight characters already checked by IsHexText, since it tests nothing itself. The first
// digit ends up highest: "0000001F" gives 0x1F. In ASCII the letters lie above '9', and | 0x20
// turns 'F' into 'f', which counts as 15.
DWORD HexWord(const char* text) {
    DWORD value = 0;
    for (int i = 0; i < 8; i++) {
        char c = text[i];
        DWORD digit = c <= '9' ? (DWORD)(c - '0') : (DWORD)((c | 0x20) - 'a' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

// Tests the beginning only and ignores case, so text after the marker does not matter.
bool BeginsWithNone(const char* text) { return strncasecmp(text, "*NONE*", 6) == 0; }

/* Reads a UNID from exactly 32 hex digits (characters after them ignored). */
int ReadUNIDText(UNIVERSALNOTEID* out, const char* text) {
    // The length is checked without reading more than 33 characters. Both tests come before the
    // first write, so a rejected text leaves out unchanged.
    if (strnlen(text, 33) < 32 || !IsHexText(text, 32)) return 0;
    // In each pair Innards[1] comes first in the text. UNIDStringFromUNID writes the words in this
    // same order, and the two have to agree for a text to survive the round trip.
    out->File.Innards[1] = HexWord(text);
    out->File.Innards[0] = HexWord(text + 8);
    out->Note.Innards[1] = HexWord(text + 16);
    out->Note.Innards[0] = HexWord(text + 24);
    return 1;
}

// Returns 1 so that callers can pass it on directly as their own success.
int ZeroUNID(UNIVERSALNOTEID* out) {
    memset(out, 0, sizeof *out);
    return 1;
}

struct csid_charset {
    WORD csid;
    // Unused places are null, but a row may fill all eight and then has no null at its end, so
    // loops have to go by the array's size.
    const char* names[8];
};

/* The first name of a row is the preferred one; a CSID that occurs in several
 * rows is named by its first row. */
const csid_charset csid_charset_table[] = {
    {0x00AB, {"UTF-8", "UTF8"}},
    {0x0020, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {0x001F, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {0x00AA, {"UTF-7", "UTF7"}},
    {0x0CE3, {"BASE64"}},
    {0x0CE7, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {0x0017, {"EUC"}},
    {0x0019, {"TCA"}},
    {0x001A, {"BIG5"}},
    {0x001B, {"GBK", "GB", "GB2312", "GB18030"}},
    {0x001C, {"NECESJIS"}},
    {0x0021, {"ISO88592"}},
    {0x0022, {"ISO88593"}},
    {0x0023, {"ISO88594"}},
    {0x0024, {"ISO88595"}},
    {0x0025, {"ISO88596"}},
    {0x0026, {"ISO88597"}},
    {0x0026, {"IBMCP813"}},
    {0x0027, {"ISO88598"}},
    {0x0028, {"iso-8859-9", "ISO88599"}},
    {0x0040, {"IBMCP37"}},
    {0x0052, {"ANSI"}},
    {0x0090, {"THAI"}},
    {0x00A0, {"UNICODE"}},
    {0x00A0, {"ISO10646"}},
    {0x0100, {"LMBCS10"}},
    {0x0101, {"LMBCS11"}},
    {0x0102, {"LMBCS12"}},
    {0x0100, {"LMBCS"}},
    {0x0B00, {"T61"}},
    {0x0B01, {"T50"}},
    {0x0B10, {"ASN1"}},
    {0x0C00, {"IBMCP856"}},
    {0x0CCB, {"EACC"}},
    {0x0CCC, {"ISO-2022-JP", "ISO2022JP"}},
    {0x0CCD, {"JIS"}},
    {0x0CCE, {"CCCII"}},
    {0x0CE3, {"BASE64"}},
    {0x0CE4, {"JIS2"}},
    {0x0CE5, {"EUCJ"}},
    {0x0CE6, {"EUCT"}},
    {0x0CE8, {"EUCC"}},
    {0x0CE9, {"IA5JIS"}},
    {0x0CEA, {"IBMCP921"}},
    {0x0CEB, {"IBMCP922"}},
    {0x0CEC, {"KOI8"}},
    {0x0055, {"windows-1255"}},
    {0x0CED, {"IBMCP720"}},
    {0x0CEE, {"IBMCP1258"}},
    {0x0CEF, {"ISO885910"}},
    {0x0CF0, {"JP1TEXT"}},
    {0x0CF1, {"VIQRI"}},
    {0x0CF2, {"VISCII"}},
    {0x0CF3, {"VISCII1"}},
    {0x0CF4, {"VISCII2"}},
    {0x0D0A, {"VISCII3"}},
    {0x0D0A, {"TCVN3"}},
    {0x0D1C, {"ISO88598i"}},
    {0x0D1D, {"ISO88598e"}},
    {0x0D1E, {"ISCII"}},
    /* The names mail and web pages give the same sets (their registered
     * MIME names and common aliases), after the rows above so that a CSID
     * keeps its preferred name. */
    {0x0021, {"ISO-8859-2", "ISO_8859-2", "latin2", "l2", "iso-ir-101", "csISOLatin2", "ISO8859-2"}},
    {0x0022, {"ISO-8859-3", "ISO_8859-3", "latin3", "l3", "iso-ir-109", "csISOLatin3", "ISO8859-3"}},
    {0x0023, {"ISO-8859-4", "ISO_8859-4", "latin4", "l4", "iso-ir-110", "csISOLatin4", "ISO8859-4"}},
    {0x0024, {"ISO-8859-5", "ISO_8859-5", "cyrillic", "iso-ir-144", "csISOLatinCyrillic", "ISO8859-5"}},
    {0x0025, {"ISO-8859-6", "ISO_8859-6", "arabic", "iso-ir-127", "csISOLatinArabic", "ISO8859-6", "ASMO-708"}},
    {0x0026, {"ISO-8859-7", "ISO_8859-7", "greek", "greek8", "iso-ir-126", "csISOLatinGreek", "ISO8859-7"}},
    {0x0027, {"ISO-8859-8", "ISO_8859-8", "hebrew", "iso-ir-138", "csISOLatinHebrew", "ISO8859-8"}},
    {0x0028, {"ISO_8859-9", "latin5", "l5", "iso-ir-148", "csISOLatin5", "ISO8859-9"}},
    {0x0D1F, {"ISO-8859-15", "ISO_8859-15", "latin9", "latin-9", "l9", "csISO885915", "ISO8859-15"}},
    {0x0CEF, {"ISO-8859-10", "ISO_8859-10", "latin6", "l6", "iso-ir-157", "csISOLatin6", "ISO8859-10"}},
    {0x0D1C, {"ISO-8859-8-I", "ISO_8859-8-I", "csISO88598I"}},
    {0x0017, {"EUC-JP", "eucJP", "x-euc-jp", "csEUCPkdFmtJapanese", "x-euc"}},
    {0x001C, {"Shift_JIS", "Shift-JIS", "SJIS", "x-sjis", "MS_Kanji", "csShiftJIS", "windows-31j", "CP932"}},
    {0x0CCC, {"csISO2022JP"}},
    {0x0CE7, {"csEUCKR", "KS_C_5601-1989", "korean", "cp949", "windows-949"}},
    /* big5_tw and eucgb2312_cn: the labels Python's mailer writes. */
    {0x001A, {"Big5", "csBig5", "x-x-big5", "cn-big5", "CP950", "big5_tw"}},
    {0x001B, {"CP936", "MS936", "windows-936", "x-gbk", "csGB2312", "EUC-CN", "x-euc-cn", "eucgb2312_cn"}},
    {0x0CE6, {"EUC-TW", "x-euc-tw", "cns11643"}},
    {0x0CEC, {"KOI8-R", "csKOI8R", "KOI8_R"}},
    {0x0090, {"TIS-620", "TIS620", "csTIS620", "ISO-8859-11"}},
    {0x0050, {"windows-1250", "cp1250", "x-cp1250"}},
    {0x0051, {"windows-1251", "cp1251", "x-cp1251"}},
    {0x0052, {"windows-1252", "cp1252", "x-cp1252"}},
    {0x0053, {"windows-1253", "cp1253", "x-cp1253"}},
    {0x0054, {"windows-1254", "cp1254", "x-cp1254"}},
    {0x0055, {"cp1255", "x-cp1255"}},
    {0x0056, {"windows-1256", "cp1256", "x-cp1256"}},
    {0x0057, {"windows-1257", "cp1257", "x-cp1257"}},
    {0x0058, {"windows-1258", "cp1258", "x-cp1258"}},
    {0x00A0, {"UTF-16LE", "UTF16LE"}},
    {0x00AA, {"csUTF7", "unicode-1-1-utf-7"}},
    {0x001F, {"ANSI_X3.4-1968", "ANSI_X3.4-1986", "cp367", "csASCII"}},
    {0x0020, {"iso8859-1", "latin-1", "cp819", "csISOLatin1"}},
    {0x0040, {"IBM037", "cp037", "ebcdic-cp-us", "csIBM037"}},
    {0x0CEA, {"ibm-921", "cp921"}},
    {0x0CEB, {"ibm-922", "cp922"}},
    {0x0C00, {"ibm-856", "cp856"}},
    {0, {}},
};

const size_t kTableRows = sizeof csid_charset_table / sizeof csid_charset_table[0];
// Both searches stop after this many rows even if the table is longer; rows added beyond the
// hundredth would not be found until this is raised.
const size_t kMaxRows = 100;

}  // namespace

// buffer needs 33 bytes: 32 digits and the zero. A null unid is written as 32 zeros.
char* UNIDStringFromUNID(const UNIVERSALNOTEID* unid, char* buffer) {
    if (!buffer) return nullptr;
    UNIVERSALNOTEID zero = {};
    if (!unid) unid = &zero;
    /* Written by hand: an export writes one per document. */
    static const char kHex[] = "0123456789ABCDEF";
    const DWORD words[4] = {unid->File.Innards[1], unid->File.Innards[0], unid->Note.Innards[1],
                            unid->Note.Innards[0]};
    // Each word gives eight upper-case digits, highest first and with leading zeros, as shift runs
    // from 28 down to 0.
    char* out = buffer;
    for (DWORD word : words)
        for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHex[(word >> shift) & 0xF];
    *out = '\0';
    return buffer;
}

char* UNIDStringFromNote(NOTEHANDLE note, char* buffer) {
    if (!buffer) return nullptr;
    // Starts as zeros, so a null note handle gives the text of 32 zeros.
    ORIGINATORID oid = {};
    if (note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    UNIVERSALNOTEID unid = {oid.File, oid.Note};
    return UNIDStringFromUNID(&unid, buffer);
}

char* UNIDStringFromNoteID(DBHANDLE db, NOTEID noteId, char* buffer) {
    if (!buffer) return nullptr;
    ORIGINATORID oid = {};
    // A failed lookup also ends in zeros, whatever the call may have put into oid. The caller gets
    // buffer back either way and sees the failure only as a text of zeros.
    if (db == NULLHANDLE || NSFDbGetNoteInfo(db, noteId, &oid, nullptr, nullptr) != kOK) oid = ORIGINATORID{};
    UNIVERSALNOTEID unid = {oid.File, oid.Note};
    return UNIDStringFromUNID(&unid, buffer);
}

// The forms are tried in a fixed order: empty, *NONE*, a JSON object, then plain digits. A result
// of 0 leaves out unchanged; the accepted empty forms set it to zeros and give 1.
int UNIDFromUNIDString(UNIVERSALNOTEID* out, const char* text, int acceptEmpty, int acceptNone,
                       int acceptJSON) {
    if (!out) return 0;
    if (!text || !*text) return acceptEmpty ? ZeroUNID(out) : 0;
    if (acceptNone && BeginsWithNone(text)) return ZeroUNID(out);
    if (acceptJSON && text[0] == '{') {
        cJSON* root = ParseJSONIn(text, strlen(text));
        if (!root) return 0;
        int result = 0;
        // cJSON matches member names without regard to case here. The member belongs to root, so
        // its text has to be used before root is deleted.
        const cJSON* member = cJSON_GetObjectItem(root, "@unid");
        if (cJSON_IsString(member) && member->valuestring) {
            char unidText[UNID_TEXT_SIZE];
            snprintf(unidText, sizeof unidText, "%s", member->valuestring);
            result = ReadUNIDText(out, unidText);
        } else if (acceptEmpty) {
            // An object with no string under "@unid" counts as empty.
            result = ZeroUNID(out);
        }
        // The outcome waits in result so that every path after a successful parse passes through
        // this release.
        cJSON_Delete(root);
        return result;
    }
    return ReadUNIDText(out, text);
}

// The same scheme for an ID of 16 digits, without the JSON form. Digits after the sixteenth are
// ignored, and a rejected text leaves out unchanged.
int DBIDFromDBIDString(DBID* out, const char* text, int acceptEmpty, int acceptNone) {
    if (!out) return 0;
    if ((!text || !*text) && !acceptEmpty) return 0;
    // An empty text that gets this far has been accepted by the test above.
    if ((!text || !*text) || (acceptNone && BeginsWithNone(text))) {
        memset(out, 0, sizeof *out);
        return 1;
    }
    if (strnlen(text, 17) < 16 || !IsHexText(text, 16)) return 0;
    out->Innards[1] = HexWord(text);
    out->Innards[0] = HexWord(text + 8);
    return 1;
}

// Converting a name to a CSID and back may change it: "LMBCS" gives 0x0100, whose first row is
// named "LMBCS10".
const char* CharsetFromCSID(WORD csid, const char* defaultName) {
    if (csid == 0) return defaultName;
    for (size_t row = 0; row < kTableRows && row < kMaxRows; row++) {
        const csid_charset& entry = csid_charset_table[row];
        // The closing row has no names and ends the search.
        if (!entry.names[0]) break;
        if (entry.csid == csid) return entry.names[0];
    }
    return defaultName;
}

// Looks for a whole name first, in any column and in any case; the first row containing it
// decides.
WORD CSIDFromString(const char* name, WORD defaultCSID) {
    if (!name || !*name) return defaultCSID;
    for (size_t row = 0; row < kTableRows && row < kMaxRows; row++) {
        const csid_charset& entry = csid_charset_table[row];
        if (!entry.names[0]) break;
        for (const char* candidate : entry.names)
            if (candidate && strcasecmp(candidate, name) == 0) return entry.csid;
    }
    // For spellings the table lacks, a code page number anywhere in the name is enough:
    // "x-ansi-1252" gives 82, which is 0x52, the CSID of the "windows-1252" row. Names under four
    // characters cannot contain one.
    if (strlen(name) > 3) {
        if (strstr(name, "1252")) return 82;
        if (strstr(name, "1251")) return 81;
        if (strstr(name, "1250")) return 80;
    }
    return defaultCSID;
}
