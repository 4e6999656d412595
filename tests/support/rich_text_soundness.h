// The soundness check the rich-text tests run after every write: the stored
// records walk from first to last with valid headers and lengths, brackets
// (BEGIN/END, tables and their cells, hotspots, pass-through HTML, OLE and
// regions) pair up, paragraph references name a definition met before, and
// every attached file is named by a file hotspot, an OLE object or a storage
// link, and every file hotspot's file is attached. Each check answers its
// faults as text, "" when sound.
#ifndef TOLVO_TEST_RICH_TEXT_SOUNDNESS_H
#define TOLVO_TEST_RICH_TEXT_SOUNDNESS_H

#include <vadav/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvo::test {

// The records of stored values of one rich-text item, each value its type
// word then canonical records, walked as one stream (an item split into
// several values keeps its brackets open across them).
std::string RichTextValuesFaults(const std::vector<std::vector<uint8_t>>& values);

// The same over every item of that name in the note; an absent item is a fault.
std::string RichTextItemFaults(NOTEHANDLE note, const char* name);

// Attached files and the records of every rich-text item of the note that
// name them: a "$FILE" nothing names, or a file hotspot whose file is not attached.
std::string AttachmentFaults(NOTEHANDLE note);

// Every rich-text item of the note (each name as one stream) and its attachments.
std::string NoteRichTextFaults(NOTEHANDLE note);

}  // namespace tolvo::test

#define EXPECT_SOUND_RICH_TEXT(note, name) EXPECT_EQ(::tolvo::test::RichTextItemFaults(note, name), "")
#define EXPECT_SOUND_NOTE(note) EXPECT_EQ(::tolvo::test::NoteRichTextFaults(note), "")

namespace tolvo::test {

// A write through a rich-text item, its status passed on: when it succeeded,
// the item's note is checked at once (in gtest tests).
template <class Item>
WORD Written(const Item& item, WORD status) {
    if (!status && item.note_handle) {
        EXPECT_SOUND_NOTE(item.note_handle);
    }
    return status;
}

}  // namespace tolvo::test

#endif
