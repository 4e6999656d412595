// The calendar export as its user meets it: "tolvo-admin export" of the
// meeting among the samples of a new data directory, read by the parser.
#include <stdlib.h>

#include <sstream>

#include <vadav/search.h>

#include "child_process.h"
#include "export_fixture.h"
#include "host_setup.h"

namespace tolvo::test {
namespace {

// tolvo-admin's exit status; its standard output in *out.
int Admin(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> all = {AdminExe()};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess admin(all);
    if (!admin.started()) return -1;
    *out = admin.Read();
    return admin.Wait();
}

TEST(AdminExport, MeetingSampleAsCalendar) {
    TempDataDir data;
    LogCapture log;
    setenv("TOLVO_ADMIN_PASSWORD", "sample pw", 1);
    tolvo::host::HostSettings settings;
    settings.dataDirectory = data.path();
    settings.samplesDirectory = SourceDir() + "/samples";
    settings.filterPath = FilterLibrary();
    std::ostringstream said;
    std::string error;
    ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, said, &error)) << error;
    unsetenv("TOLVO_ADMIN_PASSWORD");

    // The sample whose form is "Notice".
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> all, found;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr), NOERROR);
    for (ORIGINATORID& oid : all) {
        UNID id{oid.File, oid.Note};
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
        char form[16] = "";
        NSFItemGetText(note, "Form", form, sizeof form);
        if (std::string(form) == "Notice") found.push_back(oid);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    ASSERT_EQ(found.size(), 1u);
    char unid[33];
    snprintf(unid, sizeof unid, "%08X%08X%08X%08X", found[0].File.Innards[1], found[0].File.Innards[0],
             found[0].Note.Innards[1], found[0].Note.Innards[0]);

    const std::string out = data.file("meeting.ics");
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--ics", out}, &printed), 0);
    EXPECT_NE(printed.find("wrote"), std::string::npos) << printed;
    const std::string read = ParsedFile(out);
    EXPECT_EQ(Count(read, "VCALENDAR/VEVENT SUMMARY = \"Sample: meeting\""), 1u) << read;
    EXPECT_EQ(Count(read, "VCALENDAR/VEVENT ATTENDEE;"), 3u) << read;
    EXPECT_NE(read.find("VCALENDAR/VEVENT LOCATION = \"Room 4; second floor, north wing\""), std::string::npos) << read;
    EXPECT_NE(read.find("VCALENDAR/VTIMEZONE/DAYLIGHT TZOFFSETTO = -0400"), std::string::npos) << read;
    EXPECT_NE(read.find("tz=Eastern utc 2024-07-01T16:00:00Z"), std::string::npos) << read;
    EXPECT_NE(read.find("DESCRIPTION = \"Agenda: the third quarter plan"), std::string::npos) << read;

    // The output is a new file, never one that is there; bad words are a usage error.
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--ics", out}, &printed), 1);
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body"}, &printed), 2);
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", "0123", "Body", "--ics", out + "2"}, &printed), 1);
}

}  // namespace
}  // namespace tolvo::test
