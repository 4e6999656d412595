// Store items: every value type written, stored, read back and converted to
// text; several items of one name kept in order; BLOCKID access and walks.
#include "store_fixture.h"

#include <vadav/time.h>

namespace tolvo::test {
namespace {

std::vector<BYTE> Bytes(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <typename T>
std::vector<BYTE> Raw(const T& v) {
    std::vector<BYTE> out(sizeof v);
    memcpy(out.data(), &v, sizeof v);
    return out;
}

std::vector<BYTE> Str(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

TIMEDATE At(const char* text) {
    TIMEDATE t{};
    char* p = const_cast<char*>(text);
    EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(strlen(text)), &t), NOERROR);
    return t;
}

std::vector<BYTE> CdText(const std::string& text) {
    WORD len = static_cast<WORD>(8 + text.size());
    auto r = Bytes({{0x85, 0xFF}, Raw(len), {0, 0, 0, 0}, Str(text)});
    if (len & 1) r.push_back(0);
    return r;
}

using StoreItems = StoreTest;

TEST_F(StoreItems, EveryValueTypeIsStoredReadBackAndConvertedToText) {
    TIMEDATE t1 = At("03/05/2024 02:03:09 PM GMT"), t2 = At("03/06/2024 08:00:00 AM GMT");
    NUMBER n1 = 3.5, n2 = -2;
    std::vector<BYTE> paragraph = {0x81, 0x02};
    struct Case {
        const char* name;
        WORD type;
        std::vector<BYTE> value;
        const char* text;  // with ',' as separator
    } cases[] = {
        {"T", TYPE_TEXT, Str("hello"), "hello"},
        {"TL", TYPE_TEXT_LIST, Bytes({Raw(WORD(2)), Raw(WORD(1)), Raw(WORD(2)), Str("abc")}), "a,bc"},
        {"N", TYPE_NUMBER, Raw(n1), "3.5"},
        {"NL", TYPE_NUMBER_RANGE, Bytes({Raw(WORD(2)), Raw(WORD(0)), Raw(n1), Raw(n2)}), "3.5,-2"},
        {"NR", TYPE_NUMBER_RANGE, Bytes({Raw(WORD(0)), Raw(WORD(1)), Raw(n2), Raw(n1)}), "-2 - 3.5"},
        {"D", TYPE_TIME, Raw(t1), "03/05/2024 02:03:09 PM"},
        {"DL", TYPE_TIME_RANGE, Bytes({Raw(WORD(2)), Raw(WORD(0)), Raw(t1), Raw(t2)}),
         "03/05/2024 02:03:09 PM,03/06/2024 08:00:00 AM"},
        {"DR", TYPE_TIME_RANGE, Bytes({Raw(WORD(0)), Raw(WORD(1)), Raw(t1), Raw(t2)}),
         "03/05/2024 02:03:09 PM - 03/06/2024 08:00:00 AM"},
        {"Body", TYPE_COMPOSITE, Bytes({paragraph, CdText("Hello"), paragraph, CdText("World!")}),
         "Hello\r\nWorld!"},
        {"Obj", TYPE_OBJECT, std::vector<BYTE>(36, 0), ""},
        // MIME_PART: version, flags, part type, spare, byte count, boundary and
        // header lengths, spare, reserved; then boundary, headers, body.
        {"MimeBody", TYPE_MIME_PART,
         Bytes({Raw(WORD(2)),
                Raw(DWORD(3)),
                {2, 0},
                Raw(WORD(6 + 24 + 4)),
                Raw(WORD(6)),
                Raw(WORD(24)),
                Raw(WORD(0)),
                Raw(DWORD(0)),
                Str("--b1\r\n"),
                Str("Content-Type: text/plain"),
                Str("body")}),
         "body"},
    };
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (auto& c : cases)
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, c.name, static_cast<WORD>(strlen(c.name)), c.type,
                                c.value.data(), static_cast<DWORD>(c.value.size())),
                  NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WORD type = 0;
        BLOCKID value;
        DWORD length = 0;
        ASSERT_EQ(
            NSFItemInfo(note, c.name, static_cast<WORD>(strlen(c.name)), nullptr, &type, &value, &length),
            NOERROR);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(length, c.value.size() + 2);
        // The value block starts with the type word, then the canonical bytes.
        EXPECT_EQ(ValueBytes(value, length), Bytes({Raw(c.type), c.value}));
        EXPECT_EQ(Text(note, c.name), c.text);
    }
    char buf[16];
    EXPECT_EQ(NSFItemConvertToText(note, "TL", buf, sizeof buf, ';'), 4);
    EXPECT_STREQ(buf, "a;bc");
    EXPECT_EQ(NSFItemConvertToText(note, "T", buf, 4, ','), 3);  // cut to the buffer, NUL kept
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(NSFItemGetLong(note, "N", -1), 3);
    EXPECT_EQ(NSFItemGetLong(note, "NL", -1), 3);
    EXPECT_EQ(NSFItemGetLong(note, "T", -1), -1);
    EXPECT_EQ(NSFItemGetTextListEntries(note, "TL"), 2);
    EXPECT_EQ(NSFItemGetTextListEntry(note, "TL", 1, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "bc");
    EXPECT_EQ(NSFItemGetText(note, "N", buf, sizeof buf), 0);
    NSFNoteClose(note);
}

TEST_F(StoreItems, SameNameItemsKeepTheirOrderAndWalkWithInfoNext) {
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const char* part : {"one", "two", "three"}) {
        auto v = CdText(part);
        ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size())),
                  NOERROR);
        NSFItemSetText(note, "Other", part, MAXWORD);  // interleaved, replaced each time
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "body"), "onetwothree");  // names without regard to case
    std::vector<std::string> seen;
    BLOCKID item, value;
    DWORD length;
    STATUS st = NSFItemInfo(note, "BODY", 4, &item, nullptr, &value, &length);
    while (st == NOERROR) {
        auto bytes = ValueBytes(value, length);
        seen.emplace_back(bytes.begin() + 2 + 8, bytes.end());  // type word, CDTEXT header
        st = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &length);
    }
    EXPECT_EQ(st, ERR_ITEM_NOT_FOUND);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].substr(0, 3), "one");
    EXPECT_EQ(seen[1].substr(0, 3), "two");
    EXPECT_EQ(seen[2].substr(0, 5), "three");
    EXPECT_EQ(Text(note, "Other"), "three");

    // A walk over all items that deletes as it goes still reaches every item.
    int visited = 0;
    st = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
    while (st == NOERROR) {
        ++visited;
        ASSERT_EQ(NSFItemDeleteByBLOCKID(note, item), NOERROR);
        st = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(visited, 4);
    EXPECT_EQ(NSFItemInfo(note, nullptr, 0, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    NSFNoteClose(note);
}

TEST_F(StoreItems, SettersQueryScanCopyAndDelete) {
    NOTEHANDLE note, other;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NUMBER n = 42;
    EXPECT_EQ(NSFItemSetNumber(note, "Count", &n), NOERROR);
    EXPECT_EQ(NSFItemSetTextSummary(note, "Big", "x", MAXWORD, FALSE), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(note, "$Fields", "A", 1, FALSE), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(note, "$Fields", "B", 1, FALSE), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(note, "$Fields", "A", 1, FALSE), NOERROR);  // no duplicate
    EXPECT_EQ(Text(note, "$Fields"), "A,B");
    EXPECT_EQ(NSFItemCreateTextList(note, "$Fields", "Z", 1), NOERROR);
    EXPECT_EQ(Text(note, "$Fields"), "Z");

    BLOCKID item;
    ASSERT_EQ(NSFItemInfo(note, "Big", 3, &item, nullptr, nullptr, nullptr), NOERROR);
    char name[4];
    WORD nameLength = 0, flags = 0xFFFF, type = 0;
    NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, nullptr, nullptr);
    EXPECT_STREQ(name, "Big");
    EXPECT_EQ(nameLength, 3);
    EXPECT_EQ(flags & ITEM_SUMMARY, 0);
    EXPECT_EQ(type, TYPE_TEXT);

    struct Seen {
        std::vector<std::string> names;
        std::vector<WORD> types;
    } seen;
    auto scan = [](WORD, WORD, char* nm, WORD len, void* value, DWORD, void* ctx) -> STATUS {
        auto* s = static_cast<Seen*>(ctx);
        s->names.emplace_back(nm, len);
        WORD t;
        memcpy(&t, value, 2);
        s->types.push_back(t);
        return NOERROR;
    };
    EXPECT_EQ(NSFItemScan(note, scan, &seen), NOERROR);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Count", "Big", "$Fields"}));
    EXPECT_EQ(seen.types, (std::vector<WORD>{TYPE_NUMBER, TYPE_TEXT, TYPE_TEXT_LIST}));

    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    EXPECT_EQ(NSFItemCopy(other, item), NOERROR);
    EXPECT_EQ(Text(other, "Big"), "x");
    EXPECT_EQ(NSFItemDelete(note, "big", 3), NOERROR);
    EXPECT_EQ(NSFItemDelete(note, "big", 3), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFItemCopy(other, item), ERR_ITEM_NOT_FOUND);  // deleted in its note
    NSFNoteClose(other);
    NSFNoteClose(note);
}

TEST_F(StoreItems, BlocksHandedToTheNoteArePassedOver) {
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    DWORD before = VadavLiveHandleCount();
    DHANDLE h;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 8, &h), NOERROR);
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    WORD type = TYPE_TEXT;
    memcpy(p, &type, 2);
    memcpy(p + 2, "abcdef", 6);
    OSUnlockObject(h);
    EXPECT_EQ(NSFItemAppendByBLOCKID(note, 0, "X", 1, BLOCKID{h, 0}, 8, nullptr), NOERROR);
    EXPECT_EQ(Text(note, "X"), "abcdef");
    EXPECT_EQ(OSMemFree(h), ERR_INVALID_HANDLE);  // the note took it over
    // A value longer than its block is refused, not read past the end.
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 4, &h), NOERROR);
    EXPECT_EQ(NSFItemAppendObject(note, 0, "Y", 1, BLOCKID{h, 0}, 40, TRUE), ERR_BAD_PARAM);
    EXPECT_EQ(OSMemFree(h), NOERROR);
    NSFNoteClose(note);
    EXPECT_EQ(VadavLiveHandleCount(), before);  // the note's values go with it
}

TEST_F(StoreItems, ANoteHoldsAtMost65535ItemNumbers) {
    // Item numbers are 16 bits and not reused while the note is open, so
    // replacing an item over and over uses them up as well.
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (DWORD i = 0; i < 0xFFFF; ++i)
        ASSERT_EQ(NSFItemAppend(note, 0, "A", 1, TYPE_TEXT, "x", 1), NOERROR) << i;
    EXPECT_EQ(NSFItemAppend(note, 0, "A", 1, TYPE_TEXT, "x", 1), ERR_LIST_FULL);
    EXPECT_EQ(NSFItemSetText(note, "A", "y", 1), ERR_LIST_FULL);
    EXPECT_EQ(Text(note, "A"), "x");
    NSFNoteClose(note);
}

TEST_F(StoreItems, SummaryBufferLookup) {
    // ITEM_TABLE, two ITEMs, then name and value (type word first) of each.
    WORD textType = TYPE_TEXT;
    NUMBER n = 7;
    WORD numberType = TYPE_NUMBER;
    auto buf =
        Bytes({Raw(WORD(0)), Raw(WORD(2)), Raw(WORD(8)), Raw(WORD(2 + 3)), Raw(WORD(5)), Raw(WORD(2 + 8)),
               Str("$Comment"), Raw(textType), Str("abc"), Str("Count"), Raw(numberType), Raw(n)});
    WORD total = static_cast<WORD>(buf.size());
    memcpy(buf.data(), &total, 2);
    const void* value = nullptr;
    WORD length = 0, type = 0;
    ASSERT_TRUE(NSFLocateSummaryValue(buf.data(), "$comment", &value, &length, &type));
    EXPECT_EQ(type, TYPE_TEXT);
    EXPECT_EQ(std::string(static_cast<const char*>(value), length), "abc");
    ASSERT_TRUE(NSFLocateSummaryValue(buf.data(), "Count", &value, &length, &type));
    EXPECT_EQ(type, TYPE_NUMBER);
    EXPECT_FALSE(NSFLocateSummaryValue(buf.data(), "Missing", &value, &length, &type));
}

TEST_F(StoreItems, BadHandlesGiveStatuses) {
    BLOCKID item{};
    EXPECT_EQ(NSFItemInfo(0x12345, "X", 1, &item, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFItemSetText(0, "X", "y", MAXWORD), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFNoteClose(db), ERR_INVALID_HANDLE);
    char buf[8] = "zz";
    EXPECT_EQ(NSFItemGetText(0, "X", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
}  // namespace tolvo::test
