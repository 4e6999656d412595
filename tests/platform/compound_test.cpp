// Compound text: text and paragraphs gathered in a context and written as
// the item's CD records when it is closed; a discarded context, an unknown
// one and the note rendered through its form (not reproduced) write nothing.
#include "store_fixture.h"

#include <vadav/cdrecords.h>
#include <vadav/compound.h>

namespace tolvo::test {
namespace {

using CompoundText = StoreTest;

// The paragraphs of the item's one value: the texts between paragraph records.
std::vector<std::string> Paragraphs(NOTEHANDLE note, const char* name) {
    std::vector<std::string> out;
    BLOCKID item, value;
    DWORD length = 0;
    if (NSFItemInfo(note, name, (WORD)strlen(name), &item, nullptr, &value, &length) != NOERROR) return out;
    const std::vector<BYTE> bytes = ValueBytes(value, length);
    for (size_t at = 2; at + 2 <= bytes.size();) {
        const WORD signature = WORD(bytes[at] | bytes[at + 1] << 8);
        if (bytes[at] == (SIG_CD_PARAGRAPH & 0xFF) && bytes[at + 1] == 2) {  // a byte-length record
            out.emplace_back();
            at += 2;
            continue;
        }
        EXPECT_EQ(signature, SIG_CD_TEXT);
        const WORD size = WORD(bytes[at + 2] | bytes[at + 3] << 8);
        EXPECT_EQ(bytes[at + 4], 1) << "the font's face";
        EXPECT_EQ(bytes[at + 7], 10) << "the font's size";
        out.back().append(bytes.begin() + at + 8, bytes.begin() + at + size);
        at += size + (size % 2);
    }
    return out;
}

TEST_F(CompoundText, GatheredAndWrittenOnClose) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const FONTID font = FONTID_MAKE(1, 0, 0, 10);
    DHANDLE context = NULLHANDLE;
    ASSERT_EQ(CompoundTextCreate(note, "Body", &context), NOERROR);
    EXPECT_EQ(CompoundTextAddTextExt(context, 0xFFFFFFFF, font, "[<hr>]\r\nnext", 12, "\r\n", 0, nullptr), NOERROR);
    EXPECT_EQ(CompoundTextAddTextExt(context, 0xFFFFFFFF, font, " odd", 4, nullptr, 0, nullptr), NOERROR);
    EXPECT_EQ(CompoundTextAddParagraphExt(context, 0xFFFFFFFF, font, "[<!--end-->]", 12, nullptr), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(context, note, NULLHANDLE, 0), ERR_NOT_SUPPORTED);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4)) << "nothing before the close";
    ASSERT_EQ(CompoundTextClose(context, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Paragraphs(note, "Body"), (std::vector<std::string>{"[<hr>]", "next odd", "[<!--end-->]"}));

    // Gone once closed; a discarded context writes nothing.
    EXPECT_EQ(CompoundTextClose(context, nullptr, nullptr, nullptr, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(CompoundTextAddTextExt(context, 0, font, "x", 1, nullptr, 0, nullptr), ERR_INVALID_HANDLE);
    ASSERT_EQ(CompoundTextCreate(note, "Other", &context), NOERROR);
    EXPECT_EQ(CompoundTextAddParagraphExt(context, 0, font, nullptr, 3, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(CompoundTextAddParagraphExt(context, 0, font, "lost", 4, nullptr), NOERROR);
    CompoundTextDiscard(context);
    EXPECT_FALSE(NSFItemIsPresent(note, "Other", 5));
    // A context with nothing added writes nothing.
    ASSERT_EQ(CompoundTextCreate(note, "Empty", &context), NOERROR);
    EXPECT_EQ(CompoundTextClose(context, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note, "Empty", 5));
    NSFNoteClose(note);
}

}  // namespace
}  // namespace tolvo::test
