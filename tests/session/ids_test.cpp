// UNID and replica-ID texts, and the CSID / character-set name table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <vadav/database.h>
#include <vadav/nls.h>
#include <vadav/note.h>

#include "session/ids.h"
#include "temp_data.h"

namespace {

// Checks the conversions between IDs and their hex texts, and between character-set names and
// CSIDs, in both directions. Table tests run the readers with different switches and fill the
// output with 7s first, so that a refused text can be seen to write nothing. A further test
// compares the UNID text of a stored note, taken by handle and by note ID, with the note's
// originator ID. Unid takes its four words in the order in which the text shows them, the higher
// index of each pair first.
UNIVERSALNOTEID Unid(DWORD f1, DWORD f0, DWORD n1, DWORD n0) {
    UNIVERSALNOTEID u;
    u.File.Innards[1] = f1;
    u.File.Innards[0] = f0;
    u.Note.Innards[1] = n1;
    u.Note.Innards[0] = n0;
    return u;
}

bool Same(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Each word becomes eight upper-case digits with leading zeros, so 0x00000001 is written as
// 00000001. The words run File 1, File 0, Note 1, Note 0.
TEST(UnidText, WritesAndReadsBackWordForWord) {
    const UNIVERSALNOTEID unid = Unid(0x0123ABCD, 0xDEADBEEF, 0x00000001, 0xFFFFFFFF);
    char text[UNID_TEXT_SIZE];
    // The writer returns the caller's buffer, which lets a call stand directly inside an
    // expression.
    ASSERT_EQ(UNIDStringFromUNID(&unid, text), text);
    EXPECT_STREQ(text, "0123ABCDDEADBEEF00000001FFFFFFFF");

    UNIVERSALNOTEID back = {};
    ASSERT_EQ(UNIDFromUNIDString(&back, text, 0, 0, 0), 1);
    EXPECT_TRUE(Same(back, unid));

    // A null UNID still yields a full text of 32 zeros; only a null buffer makes the result null.
    EXPECT_STREQ(UNIDStringFromUNID(nullptr, text), std::string(32, '0').c_str());
    EXPECT_EQ(UNIDStringFromUNID(&unid, nullptr), nullptr);
}

TEST(UnidText, Reader) {
    const UNIVERSALNOTEID sample = Unid(0x0123ABCD, 0xDEADBEEF, 0x00000001, 0xFFFFFFFF);
    const UNIVERSALNOTEID zero = {};
    const std::string hex = "0123abcdDEADBEEF00000001ffffffff";
    struct Case {
        std::string text;
        // Accepts an empty text as the zero UNID, and likewise a JSON object without "@unid". It
        // does not excuse a bad value: an "@unid" of 30 digits is still refused.
        int empty;
        // Accepts *none* in either case as the zero UNID and ignores what follows it.
        int none;
        // Accepts an object whose "@unid" is a string of hex digits. The whole text must be valid
        // JSON, so trailing words or a comma before the closing brace are refused, although extra
        // characters after 32 plain digits are not.
        int json;
        int result;
        // Null means that the output must keep its old contents.
        const UNIVERSALNOTEID* value;
    };
    const Case cases[] = {
        {hex, 0, 0, 0, 1, &sample},
        {hex + "12345678", 0, 0, 0, 1, &sample},  // characters after 32 are ignored
        {hex.substr(0, 31), 0, 0, 0, 0, nullptr},
        {hex.substr(0, 31) + "g", 0, 0, 0, 0, nullptr},
        {"", 1, 0, 0, 1, &zero},
        {"", 0, 0, 0, 0, nullptr},
        {"*none*", 0, 1, 0, 1, &zero},
        {"*NONE*xyz", 0, 1, 0, 1, &zero},
        {"*NONE*", 0, 0, 0, 0, nullptr},
        {"{\"@unid\":\"" + hex + "\"}", 0, 0, 1, 1, &sample},
        {"{\"@unid\":\"" + hex + "\"}", 0, 0, 0, 0, nullptr},
        {"{\"@unid\":\"" + hex.substr(0, 30) + "\"}", 1, 0, 1, 0, nullptr},
        {"{\"other\":1}", 1, 0, 1, 1, &zero},
        {"{\"other\":1}", 0, 0, 1, 0, nullptr},
        {"{\"@unid\":5}", 0, 0, 1, 0, nullptr},
        {"{\"@unid\":\"" + hex + "\"} and more", 0, 0, 1, 0, nullptr},
        {"{\"@unid\":\"" + hex + "\",}", 0, 0, 1, 0, nullptr},
        {"{not json", 1, 1, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UNIVERSALNOTEID out = Unid(7, 7, 7, 7);
        const UNIVERSALNOTEID untouched = out;
        EXPECT_EQ(UNIDFromUNIDString(&out, c.text.c_str(), c.empty, c.none, c.json), c.result);
        EXPECT_TRUE(Same(out, c.value ? *c.value : untouched));
    }
    UNIVERSALNOTEID out;
    // A null output is refused even with every switch on, while a null text below counts as an
    // empty one.
    EXPECT_EQ(UNIDFromUNIDString(nullptr, hex.c_str(), 1, 1, 1), 0);
    EXPECT_EQ(UNIDFromUNIDString(&out, nullptr, 1, 0, 0), 1);
}

TEST(UnidText, OfStoredNotes) {
    tolvo::test::TempDataDir data;
    ASSERT_EQ(VadavDbCreate("ids.nsf", "Ids", nullptr, ACL_LEVEL_EDITOR), 0);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("ids.nsf", &db), 0);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    // A new note gets its note ID when it is first stored, so the update has to come before the ID
    // is read.
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NOTEID id = 0;
    ORIGINATORID oid = {};
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);

    char fromNote[UNID_TEXT_SIZE];
    char fromId[UNID_TEXT_SIZE];
    ASSERT_EQ(UNIDStringFromNote(note, fromNote), fromNote);
    ASSERT_EQ(UNIDStringFromNoteID(db, id, fromId), fromId);
    // The open note and the lookup by ID must lead to the same text.
    EXPECT_STREQ(fromNote, fromId);
    EXPECT_NE(std::string(fromNote), std::string(32, '0'));
    UNIVERSALNOTEID back;
    ASSERT_EQ(UNIDFromUNIDString(&back, fromNote, 0, 0, 0), 1);
    // An originator ID holds more than the UNID, so File and Note are compared one at a time.
    EXPECT_EQ(memcmp(&back.File, &oid.File, sizeof back.File), 0);
    EXPECT_EQ(memcmp(&back.Note, &oid.Note, sizeof back.Note), 0);

    const std::string zero(32, '0');
    // Failed lookups give 32 zeros rather than null, so a caller has to compare the text to notice
    // them.
    EXPECT_EQ(std::string(UNIDStringFromNoteID(db, 0x7FF0, fromId)), zero);  // no such note
    EXPECT_EQ(std::string(UNIDStringFromNoteID(NULLHANDLE, id, fromId)), zero);
    EXPECT_EQ(std::string(UNIDStringFromNote(NULLHANDLE, fromNote)), zero);
    EXPECT_EQ(UNIDStringFromNote(note, nullptr), nullptr);
    NSFNoteClose(note);
    NSFDbClose(db);
}

// A replica ID is 16 hex digits, the word Innards[1] first: 852580AB00123456 gives 0x852580AB and
// 0x00123456. Case and trailing text do not matter.
TEST(ReplicaIdText, Reader) {
    struct Case {
        const char* text;
        int empty;
        // Independent of the switch above: an empty text is refused with only this one set, and
        // *None* is refused with only the other.
        int none;
        int result;
        DWORD w1;
        DWORD w0;
    };
    const Case cases[] = {
        {"852580AB00123456", 0, 0, 1, 0x852580AB, 0x00123456},
        {"852580ab00123456:rest", 0, 0, 1, 0x852580AB, 0x00123456},
        {"852580AB0012345", 0, 0, 0, 7, 7},
        {"852580AB0012345Z", 0, 0, 0, 7, 7},
        {"", 1, 0, 1, 0, 0},
        {"", 0, 1, 0, 7, 7},
        {"*None*", 0, 1, 1, 0, 0},
        {"*None*", 1, 0, 0, 7, 7},
    };
    for (const Case& c : cases) {
        DBID id;
        // A refused text must leave both 7s in place.
        id.Innards[0] = id.Innards[1] = 7;
        EXPECT_EQ(DBIDFromDBIDString(&id, c.text, c.empty, c.none), c.result) << c.text;
        EXPECT_EQ(id.Innards[1], c.w1) << c.text;
        EXPECT_EQ(id.Innards[0], c.w0) << c.text;
    }
    // Round trip through the text the exports write ("%08X%08X": second word first).
    DBID id = {{0x00ABCDEF, 0x85258001}};
    char text[DBID_TEXT_SIZE];
    // Gives 8525800100ABCDEF, although the initializer above names the words in the opposite
    // order.
    snprintf(text, sizeof text, "%08X%08X", id.Innards[1], id.Innards[0]);
    DBID back = {};
    ASSERT_EQ(DBIDFromDBIDString(&back, text, 0, 0), 1);
    EXPECT_EQ(memcmp(&back, &id, sizeof id), 0);
}

// 0x1234 is the caller's fallback and matches no expected CSID, so a row that returns it was not
// recognised. Prefixes such as windows-, cp and x- lead to the same family: 1250 is 80, 1251 is
// 81, 1252 is 82 and 1255 is 0x55, or 85. The bare "125" is too short to match.
TEST(Charsets, NameToCSID) {
    struct Case {
        const char* name;
        WORD csid;
    };
    const Case cases[] = {
        {"utf-8", 0x00AB},    {"UTF8", 0x00AB},
        {"Latin1", 0x0020},   {"iso-8859-1", 0x0020},
        {"us-ascii", 0x001F}, {"ks_c_5601-1987", 0x0CE7},
        {"gb18030", 0x001B},  {"ISO88597", 0x0026},
        {"ibmcp813", 0x0026}, {"windows-1255", 0x0055},
        {"windows-1252", 82}, {"cp1251", 81},
        {"x-1250", 80},       {"125", 0x1234},
        {"xyz", 0x1234},      {"unknown-charset", 0x1234},
        {"", 0x1234},
        // the labels Python's compat32 headers write for Big5 and GB2312
        {"big5_tw", 0x001A},  {"EUCGB2312_CN", 0x001B},
    };
    for (const Case& c : cases) EXPECT_EQ(CSIDFromString(c.name, 0x1234), c.csid) << c.name;
    EXPECT_EQ(CSIDFromString(nullptr, 0x1234), 0x1234);
}

// Every set the platform converts is found by the names mail and web pages
// give it (MIME names and common aliases), and its CSID loads.
TEST(Charsets, MailNamesOfEverySet) {
    const char* const names[] = {
        "us-ascii", "ANSI_X3.4-1968", "iso-8859-1", "latin-1", "iso-8859-2", "latin2", "iso-8859-3",
        "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-9",
        "latin5", "iso-8859-10", "iso-8859-15", "latin9", "Shift_JIS", "SJIS", "windows-31j", "EUC-JP",
        "ISO-2022-JP", "EUC-KR", "ks_c_5601-1987", "Big5", "GBK", "gb2312", "EUC-CN", "EUC-TW", "KOI8-R",
        "TIS-620", "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
        "windows-1255", "windows-1256", "windows-1257", "windows-1258", "cp1257", "UTF-8", "UTF-7",
        "UTF-16LE", "IBM037",
    };
    for (const char* name : names) {
        const WORD csid = CSIDFromString(name, 0x1234);
        EXPECT_NE(csid, 0x1234) << name;
        NLS_PINFO info = nullptr;
        // A name that maps to a CSID is of little use if its tables cannot be loaded, so both
        // steps are tried.
        EXPECT_EQ(NLS_load_charset(csid, &info), NLS_SUCCESS) << name;
        // The EXPECT above does not stop the loop, so info may still be null here.
        if (info) NLS_unload_charset(info);
    }
    // the first rows keep naming their sets
    EXPECT_STREQ(CharsetFromCSID(0x0021, "dflt"), "ISO88592");
    EXPECT_STREQ(CharsetFromCSID(0x001C, "dflt"), "NECESJIS");
    EXPECT_STREQ(CharsetFromCSID(0x0D1F, "dflt"), "ISO-8859-15");
}

// Several names can share a CSID, but the way back gives just one: both ISO88597 and ibmcp813 read
// as 0x0026, which is written as ISO88597.
TEST(Charsets, CSIDToName) {
    struct Case {
        WORD csid;
        const char* name;
    };
    const Case cases[] = {
        {0x00AB, "UTF-8"},    {0x0020, "ISO-8859-1"}, {0x00A0, "UNICODE"}, {0x0100, "LMBCS10"},
        {0x0026, "ISO88597"}, {0x0D0A, "VISCII3"},    {0x0D1E, "ISCII"},   {0, "dflt"},
        {0x7777, "dflt"},
    };
    for (const Case& c : cases) EXPECT_STREQ(CharsetFromCSID(c.csid, "dflt"), c.name) << c.csid;
    // The fallback is handed back as it came, so a null fallback gives a null result.
    EXPECT_EQ(CharsetFromCSID(0x7777, nullptr), nullptr);
}

}  // namespace
