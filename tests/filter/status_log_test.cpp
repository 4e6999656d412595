// The server's log ends a line with the words of the status it was handed:
// with the filter library loaded, every status the engine returns has some.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vadav/env.h>

#include "base/status.h"
#include "temp_data.h"

namespace {

// Its own statuses and the server's it passes on.
TEST(StatusMessage, NoLogLineSaysUnknownError) {
    std::vector<STATUS> statuses;
    for (const EngineStatusRow& row : kEngineStatusTexts) statuses.push_back(row.status);
    for (STATUS status : {kNoMemory, kItemNotFound, kNoteDeleted, kNoAccess, kItemNextWarning, kNotFound, kListFull,
                          kValueTooBig, kDesignRefused, kInvalidHandle, kRecordDamaged, kBadParam, kBadPath,
                          kNotSupported, kFileIO, kBadViewFormat})
        statuses.push_back(status);
    std::vector<std::string> lines;
    {
        tolvo::test::LogCapture log;
        for (STATUS status : statuses) AddInLogMessageText("Korbane Tolvo: Grüße", status);
        lines = log.lines();
    }
    ASSERT_EQ(lines.size(), statuses.size());
    for (size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(statuses[i]);
        EXPECT_EQ(lines[i].find("Unknown error"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i], "Korbane Tolvo: Grüße: " + StatusMessage(statuses[i]));
    }
}

}  // namespace
