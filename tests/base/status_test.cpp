// The texts of statuses: every status a mail surface can answer with has
// words of its own, never just its number.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/status.h"

namespace {

TEST(StatusMessage, EveryMailStatusHasItsText) {
    const struct {
        STATUS status;
        const char* words; /* a portion of the text */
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

TEST(StatusMessage, EachEngineStatusShowsItsOwnText) {
    const STATUS engine[] = {kBadArgument, kUnusable,     kItemExists,     kRecordCut,   kFileStatusUnreadable,
                             kNotConnected, kGroupExpanded, kBrokenStructure, kNoRoom,      kSameReplica,
                             kTablesTooDeep, kCannotOpen,   kOutsideImages,  kStopAdding,  kUnreadableJSON,
                             kFieldTruncated, kUnusableJSON, kDatabaseNotOpen, kLockTimeout};
    std::set<std::string> seen;
    for (STATUS status : engine) {
        SCOPED_TRACE(status);
        const char* text = EngineStatusText(status);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(seen.insert(text).second) << "shared by two statuses: " << text;
        EXPECT_EQ(StatusMessage(status), text);
        // a status within the server's 14 bits keeps its text under the flag bits
        if (status == ERR(status)) {
            EXPECT_STREQ(EngineStatusText(status | 0xC000), text);
        }
    }
    // the low bits of a wide status alone are not that status
    EXPECT_EQ(EngineStatusText(ERR(kStopAdding)), nullptr);
    EXPECT_EQ(EngineStatusText(ERR(kFieldTruncated)), nullptr);
    // a server status with flag bits reads as the bare status
    for (STATUS status : {kItemNotFound, kNoAccess, kFileIO}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(EngineStatusText(status | 0x4000), nullptr);
        EXPECT_EQ(StatusMessage(status | 0x4000), StatusMessage(status));
    }
}

}  // namespace
