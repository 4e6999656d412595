// Names and titles the engine holds in LMBCS reach the log (log.txt is
// UTF-8) as UTF-8: an attendee outside the directory, a group that holds
// itself, a mail page's logo name and a view that is not there.
#include <functional>

#include "collection/collection.h"
#include "export_fixture.h"
#include "mime_fixture.h"

namespace tolvo::test {
namespace {

// The literal is split after \x9F because a hex escape takes every hex digit that follows, so the
// "e" would otherwise join it. The characters take one to four bytes each in UTF-8, from plain
// ASCII up to F0 9F 98 80.
const std::string kName = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";

using LogText = ExportTest;

TEST_F(LogText, NamesInLogLinesAreUtf8) {
    ASSERT_NE(Lmbcs(kName), kName);  // the stored form differs: the line shows the conversion
    const struct Case {
        const char* what;
        // Runs the engine code that should log the line. An ASSERT that fails in here returns from
        // the lambda only, so the loop still goes on to check the log.
        std::function<void()> drive;
        std::string line;
    } cases[] = {
        {"attendee outside the directory",
         [&] {
             // The name goes in with its CN= and O= labels, while the expected line has it without
             // them, as name/Acme.
             OrvekRTItem* item = Note({Text("Form", "Notice"), List("RequiredAttendees", {"CN=" + kName + "/O=Acme"})});
             const std::string calendar = InBuffer(item, ICS_KIND_EVENT);
             // An attendee who is not found must still be written to the calendar, not dropped.
             EXPECT_NE(calendar.find("ATTENDEE;"), std::string::npos) << calendar;
         },
         "the attendee " + kName + "/Acme is not in the directory; the name stands for the address"},
        {"group that holds itself",
         [&] {
             const std::string group = Lmbcs(kName);
             // The group's first member is the group itself and the second is an ordinary address,
             // so the lookup meets the loop before it has anything to return.
             ASSERT_EQ(VadavDirectorySetGroup(group.c_str(), (group + ", w@acme.example").c_str()), NOERROR);
             char out[256] = "";
             LookupItemForUser(session.get(), nullptr, "$Users", group.c_str(), "InternetAddress", out, sizeof out, 1,
                               0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
             // Only the self reference is skipped: the other member must still come back.
             EXPECT_NE(strstr(out, "w@acme.example"), nullptr) << out;
         },
         "The group " + kName + " was not expanded: it is a member of itself"},
        {"mail page logo",
         [&] {
             NOTEHANDLE note = NULLHANDLE;
             ASSERT_EQ(NSFNoteCreate(db, &note), 0);
             notes.push_back(note);
             // The "../" makes the value a path, so the logo is refused and its name gets into the
             // log.
             const std::string logo = Lmbcs("../" + kName);
             ASSERT_EQ(NSFItemSetText(note, "Logo", logo.data(), WORD(logo.size())), 0);
             const std::vector<char> part = MimePartValue(
                 MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                 "<!DOCTYPE html><html><head><title>m</title></head><body><p>Text</p></body></html>");
             ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), (DWORD)part.size()), 0);
             OrvekRTItem item(session.get());
             ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
             const std::string path = data.file("tmp/msg.htm");
             ExportItemToHTML(&item, path.c_str(), "HTML", ("BasePathname='" + path + "'").c_str(), 0, nullptr);
             // A refused logo must not fail the export, since the standard one takes its place.
             EXPECT_EQ(item.last_status, 0);
         },
         "Logo '../" + kName + "' is no plain image name; the standard logo is used"},
        {"view that is not there",
         [&] {
             OrvekCollection collection(session.get());
             EXPECT_EQ(ViewSelectionToCollection(session.get(), &collection, db, Lmbcs(kName).c_str(), nullptr,
                                                 nullptr, 0, ""),
                       kNotFound);
         },
         "Korbane Tolvo: Failed to find '" + kName + "' view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines captured from the case before must not count for this one.
        log.clear();
        c.drive();
        EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
        // the file holds the line byte for byte
        EXPECT_NE(data.readFile("log.txt").find(c.line), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvo::test
