// The texts of statuses: every status a mail surface can answer with has
// words of its own, never just its number.
#include <gtest/gtest.h>

#include "base/status.h"

namespace {

TEST(StatusMessage, EveryMailStatusHasItsText) {
    const struct {
        STATUS status;
        const char* words; /* a piece of the text */
    } cases[] = {
        {kBadArgument, "argument"},
        {kUnusable, "cannot be used"},
        {kItemExists, "output item exists"},
        {kNoMemory, "memory"},
        {kRecordCut, "cut"},
        {kFileStatusUnreadable, "size and times"},
        {kCannotOpen, "cannot be opened"},
        {kItemNotFound, "not found"},
        {kNoteDeleted, "deleted"},
        {kNotConnected, "not connected"},
        {kNoAccess, "not authorized"},
        {kGroupExpanded, "expanded"},
        {kItemNextWarning, "incomplete"},
        {kBrokenStructure, "structure"},
        {kNotFound, "not found"},
        {kNoRoom, "does not fit"},
        {kValueTooBig, "too large"},
        {kBadPath, "path"},
        {kFileIO, "read or written"},
        {kOutsideImages, "images from outside"},
        {kTablesTooDeep, "image type cannot be converted"},
        {ERR_TEXT_CONVERSION, "character sets"},
        {ERR_CHARSET_UNKNOWN, "character set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string text = StatusMessage(c.status);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        // the top bits a status may carry do not hide its text
        EXPECT_EQ(StatusMessage(c.status | 0x8000), text);
    }
    EXPECT_EQ(StatusMessage(9999), "status 9999");
}

}  // namespace
