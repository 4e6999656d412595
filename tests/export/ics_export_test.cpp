// Calendar notes as iCalendar text, read back by the pinned parser: the
// component and method of each kind, times with and without their zone,
// the folds of UID and attendee lines, attendee addresses from the
// directory, CR LF in buffers and files, attachments and link icons, one
// calendar of several notes, stored values that try to break the format,
// and a buffer too small.
#include "collection/collection.h"
#include "export_fixture.h"
#include "session/caches.h"

namespace tolvo::test {
namespace {

using IcsExport = ExportTest;

TEST_F(IcsExport, KindsAndTheirMethods) {
    const struct {
        const char* form;
        WORD kind;
        const char* component;
        const char* method;
        const char* summary;
    } cases[] = {
        // a note of no calendar form is a journal entry (a calendar with no component is read by nothing)
        {"Memo", ICS_KIND_NONE, "/VJOURNAL", "PUBLISH", "Untitled"},
        {"notice", ICS_KIND_EVENT, "/VEVENT", "REQUEST", "Untitled Event"},
        {"Appointment", ICS_KIND_EVENT, "/VEVENT", "REQUEST", "Untitled Event"},
        {"TaskNotice", ICS_KIND_TODO, "/VTODO", "PUBLISH", "Untitled Task"},
        {"JournalEntry", ICS_KIND_JOURNAL, "/VJOURNAL", "PUBLISH", "Untitled Journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(ICSKindOfForm(c.form), c.kind);
        const std::string text = InBuffer(Note({Text("Form", c.form)}), c.kind);
        EXPECT_EQ(Count(text, "BEGIN:V"), *c.component ? 2u : 1u) << text;
        const std::string read = Parsed(text);
        EXPECT_NE(read.find(std::string("VCALENDAR METHOD = \"") + c.method + "\""), std::string::npos) << read;
        EXPECT_NE(read.find(std::string("VCALENDAR") + c.component + " SUMMARY = \"" + c.summary + "\""),
                  std::string::npos)
            << read;
        EXPECT_NE(read.find("VCALENDAR X-VIDEDA-CHARSET = \"UTF-8\""), std::string::npos) << read;
    }
}

TEST_F(IcsExport, TimesWithAndWithoutTheirZone) {
    const std::vector<Stored> times = {Text("Form", "Notice"), Time("StartDateTime", 2024, 7, 1, 12, 0, 5, 1),
                                       Time("EndDateTime", 2024, 7, 1, 13, 30, 5, 1),
                                       Time("DueDateTime", 2024, 7, 2, 9, 0, 5, 1)};
    std::vector<Stored> zoned = times;
    zoned.push_back(Text("StartTimeZone", kEastern));
    std::string text = InBuffer(Note(zoned), ICS_KIND_EVENT);
    EXPECT_TRUE(HasLine(text, "DTSTART;TZID=\"Eastern\":20240701T120000")) << text;
    EXPECT_TRUE(HasLine(text, "DTEND;TZID=\"Eastern\":20240701T133000")) << text;
    EXPECT_TRUE(HasLine(text, "DUE;TZID=\"Eastern\":20240702T090000")) << text;
    std::string read = Parsed(text);
    EXPECT_NE(read.find("DTSTART;tzid=Eastern = \"2024-07-01T12:00:00\" tz=Eastern utc 2024-07-01T16:00:00Z"),
              std::string::npos)
        << read;

    text = InBuffer(Note(times), ICS_KIND_EVENT);
    EXPECT_TRUE(HasLine(text, "DTSTART:20240701T160000Z")) << text;
    EXPECT_TRUE(HasLine(text, "DTEND:20240701T173000Z")) << text;
    // without a zone a due time is UTC, as its DTSTART (RFC 5545 reads a bare one as floating)
    EXPECT_TRUE(HasLine(text, "DUE:20240702T130000Z")) << text;
    read = Parsed(text);
    EXPECT_NE(read.find("DTSTART = \"2024-07-01T16:00:00Z\""), std::string::npos) << read;
}

// Days without a time of day (all-day events, tasks due on a day) are DATE
// values, never with a zone; a stored last day is the day before the
// exclusive DTEND. Read back by the parser, with and without the note's zone.
TEST_F(IcsExport, DaysAreDateValues) {
    auto day = [](const char* name, int year, int month, int d) {
        Stored s = Time(name, year, month, d, 12, 0, 0, 0);
        s.time.Innards[0] = ALLDAY;
        return s;
    };
    const struct {
        const char* form;
        WORD kind;
        std::vector<Stored> stored;
        std::vector<std::string> lines;
        std::vector<std::string> read;
    } rows[] = {
        {"Appointment", ICS_KIND_EVENT,
         {day("StartDateTime", 2024, 12, 24), day("EndDateTime", 2024, 12, 24)},
         {"DTSTART;VALUE=DATE:20241224", "DTEND;VALUE=DATE:20241225"},
         {"VEVENT DTSTART = \"2024-12-24\"", "VEVENT DTEND = \"2024-12-25\""}},
        {"Appointment", ICS_KIND_EVENT,
         {day("StartDateTime", 2024, 12, 31), day("EndDateTime", 2025, 1, 2), Text("StartTimeZone", kEastern)},
         {"DTSTART;VALUE=DATE:20241231", "DTEND;VALUE=DATE:20250103"},
         {"VEVENT DTSTART = \"2024-12-31\"", "VEVENT DTEND = \"2025-01-03\""}},
        {"Task", ICS_KIND_TODO,
         {day("StartDateTime", 2024, 3, 9), day("DueDateTime", 2024, 3, 11), Text("StartTimeZone", kEastern)},
         {"DTSTART;VALUE=DATE:20240309", "DUE;VALUE=DATE:20240311"},
         {"VTODO DTSTART = \"2024-03-09\"", "VTODO DUE = \"2024-03-11\""}},
        {"Task", ICS_KIND_TODO,
         {Time("StartDateTime", 2024, 3, 9, 8, 0, 0, 0), Time("DueDateTime", 2024, 3, 11, 17, 30, 0, 0)},
         {"DTSTART:20240309T080000Z", "DUE:20240311T173000Z"},
         {"VTODO DUE = \"2024-03-11T17:30:00Z\""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines[0]);
        std::vector<Stored> stored = row.stored;
        stored.push_back(Text("Form", row.form));
        const std::string text = InBuffer(Note(stored), row.kind);
        for (const std::string& line : row.lines) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
        EXPECT_EQ(text.find("TZID=\"Eastern\":2024"), std::string::npos) << text;
        const std::string read = Parsed(text);
        for (const std::string& line : row.read) EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
    }
}

// A time stored in another zone than the note's own is written as the
// wall time of the note's zone: a two-hour meeting across the spring change
// stays two hours for the reader, and one across the autumn change three.
TEST_F(IcsExport, TimesInTheNotesOwnZone) {
    const struct {
        Stored start, end;
        const char* dtstart;
        const char* dtend;
        const char* utcStart;
        const char* utcEnd;
    } rows[] = {
        // stored in UTC: 06:30 and 08:30 on the day clocks go forward in the Eastern zone
        {Time("StartDateTime", 2024, 3, 10, 6, 30, 0, 0), Time("EndDateTime", 2024, 3, 10, 8, 30, 0, 0),
         "20240310T013000", "20240310T043000", "2024-03-10T06:30:00Z", "2024-03-10T08:30:00Z"},
        // stored in Central European time: three hours across the autumn change
        {Time("StartDateTime", 2024, 11, 3, 5, 30, -1, 0), Time("EndDateTime", 2024, 11, 3, 8, 30, -1, 0),
         "20241103T003000", "20241103T023000", "2024-11-03T04:30:00Z", "2024-11-03T07:30:00Z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dtstart);
        const std::string text =
            InBuffer(Note({Text("Form", "Appointment"), Text("StartTimeZone", kEastern), row.start, row.end}),
                     ICS_KIND_EVENT);
        EXPECT_TRUE(HasLine(text, std::string("DTSTART;TZID=\"Eastern\":") + row.dtstart)) << text;
        EXPECT_TRUE(HasLine(text, std::string("DTEND;TZID=\"Eastern\":") + row.dtend)) << text;
        const std::string read = Parsed(text);
        EXPECT_NE(read.find(std::string("utc ") + row.utcStart), std::string::npos) << read;
        EXPECT_NE(read.find(std::string("utc ") + row.utcEnd), std::string::npos) << read;
    }
}

// Every line folds before 75 octets, the long ones of the descriptions and
// attachments too, and reads back whole.
TEST_F(IcsExport, EveryLineFolds) {
    std::string words;
    for (int i = 0; i < 40; i++) words += "Grüße € 東京 😀 ";
    RichText body;
    body.pardef().pabref(1).text(Lmbcs(words));
    OrvekRTItem* item = Note({Text("Form", "Appointment"), Text("Subject", words)}, body);
    ASSERT_TRUE(data.writeFile("long name of an attached file, Grüße.txt", std::string(3000, 'a')));
    ASSERT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5,
                                data.file("long name of an attached file, Grüße.txt").c_str(),
                                Lmbcs("long name of an attached file, Grüße.txt").c_str(), 0),
              0);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    DWORD header = 1;
    GenerateICSForRTItem(item, nullptr, "", 0, nullptr, 0, nullptr, nullptr, file, &header, nullptr, 1);
    const std::string written = ReadFile(file);
    fclose(file);
    for (const std::string& text : {InBuffer(item, ICS_KIND_EVENT), written}) {
        EXPECT_LE(LongestOctets(text), 75u) << text.substr(0, 2000);
        const std::string read = Parsed(text);
        EXPECT_NE(read.find("SUMMARY = \"" + words.substr(0, 60)), std::string::npos) << read.substr(0, 2000);
        EXPECT_NE(read.find("DESCRIPTION = \"" + words.substr(0, 60)), std::string::npos) << read.substr(0, 2000);
        if (&text == &written) {
            EXPECT_NE(read.find("x-filename=long name of an attached file, Grüße.txt = bytes 3000"), std::string::npos)
                << read.substr(0, 2000);
        }
    }
}

TEST_F(IcsExport, UidAndAttendeeLines) {
    ASSERT_EQ(VadavDirectorySetUser("Ann Berg/Acme", nullptr, "ann@acme.example", nullptr), NOERROR);
    ASSERT_EQ(VadavDirectorySetUser(Lmbcs("B\xC3\xB6 Lind/Acme").c_str(), nullptr, nullptr, nullptr), NOERROR);
    // upper-case letters beyond ASCII in the name the directory keys
    ASSERT_EQ(VadavDirectorySetUser(Lmbcs("\xC3\x89lodie \xC3\x9Cnal/Acme").c_str(), nullptr, "elodie@acme.example",
                                    nullptr),
              NOERROR);
    ASSERT_EQ(VadavDirectorySetUser(Lmbcs("\xC5\x81ukasz W\xC4\x85s/Acme").c_str(), nullptr, "lukasz@acme.example",
                                    nullptr),
              NOERROR);
    const std::string fifty = std::string(45, 'x') + "/Acme";
    const std::string uid70(70, 'u'), uid71 = std::string(67, 'v') + "\xC3\xA9" "ww";  // 68 bytes end inside "é"
    OrvekRTItem* item = Note({Text("Form", "Notice"), Text("$ICAL_UID", uid71), Text("Chair", "CN=" + std::string(45, 'x') + "/O=Acme"),
                              List("RequiredAttendees", {"CN=Ann Berg/O=Acme", "CN=B\xC3\xB6 Lind/O=Acme"}),
                              List("OptionalAttendees", {"CN=Cy Noone/O=Acme", ""}),
                              List("FYIAttendees", {"CN=\xC3\x89lodie \xC3\x9Cnal/O=Acme", "CN=\xC5\x81ukasz W\xC4\x85s/O=Acme"})});
    const std::string folded = InBuffer(item, ICS_KIND_EVENT);
    // Every line folds before 75 octets, never inside a character (the parser decodes the file as UTF-8).
    EXPECT_LE(LongestOctets(folded), 75u) << folded;
    const std::string text = Unfolded(folded);
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=CHAIR;CN=\"" + fifty + "\":invalid:nomail")) << folded;
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Ann Berg/Acme\":mailto:ann@acme.example")) << text;
    // In the directory without an address, or not in it: a mailto: is never followed by a name.
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"B\xC3\xB6 Lind/Acme\":invalid:nomail")) << text;
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=\"Cy Noone/Acme\":invalid:nomail")) << text;
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=NON-PARTICIPANT;CN=\"\xC3\x89lodie \xC3\x9Cnal/Acme\":mailto:elodie@acme.example"))
        << text;
    EXPECT_TRUE(HasLine(text, "ATTENDEE;ROLE=NON-PARTICIPANT;CN=\"\xC5\x81ukasz W\xC4\x85s/Acme\":mailto:lukasz@acme.example"))
        << text;
    EXPECT_EQ(Count(text, "mailto:"), 3u) << text;
    EXPECT_EQ(Count(text, "ATTENDEE;"), 6u);  // the empty entry has no line
    EXPECT_TRUE(HasLine(text, "UID:" + uid71)) << folded;
    const std::string read = Parsed(folded);
    EXPECT_NE(read.find("ATTENDEE;role=CHAIR;cn=" + fifty + " = \"invalid:nomail\""), std::string::npos) << read;
    EXPECT_NE(read.find("UID = \"" + uid71 + "\""), std::string::npos) << read;

    const std::string short70 = InBuffer(Note({Text("Form", "Notice"), Text("$ICAL_UID", uid70)}), ICS_KIND_EVENT);
    EXPECT_TRUE(HasLine(short70, "UID:" + uid70)) << short70;
    Parsed(short70);
}

TEST_F(IcsExport, FilesCarryAttachmentsPicturesAndOneIconPerLinkKind) {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                       0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
    RichText body = Agenda();
    body.para().pabref(1).image(1, 1, 1, gif);
    body.para().pabref(1).linkExport2(MakeNoteLink(1)).linkExport2(MakeNoteLink(2));
    OrvekRTItem* item = Note({Text("Form", "Appointment"), Text("Subject", "Review")}, body);
    ASSERT_TRUE(data.writeFile("notes.txt", std::string(200, 'n')));
    ASSERT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, data.file("notes.txt").c_str(), "notes; draft.txt", 0), 0);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    DWORD header = 1;
    GenerateICSForRTItem(item, nullptr, "", 0, nullptr, 0, nullptr, nullptr, file, &header, nullptr, 1);
    const std::string text = ReadFile(file);
    fclose(file);
    EXPECT_TRUE(HasLine(text, "X-VIDEDA-HASATTACH:TRUE")) << text;
    EXPECT_EQ(Count(text, "X-FILENAME=\"doclink.gif\""), 1u) << text;
    const std::string read = Parsed(text);
    EXPECT_NE(read.find("ATTACH;encoding=BASE64;x-filename=notes; draft.txt = bytes 200"),
              std::string::npos)
        << read;
    EXPECT_NE(read.find("x-filename=Body_0_"), std::string::npos) << read;
    EXPECT_NE(read.find(".gif = bytes " + std::to_string(gif.size())), std::string::npos) << read;
    EXPECT_NE(read.find("x-filename=doclink.gif = bytes"), std::string::npos) << read;
    EXPECT_NE(read.find("X-ALT-DESC;fmttype=text/html"), std::string::npos) << read;
    EXPECT_NE(read.find("DESCRIPTION = \"First the plan, then questions."), std::string::npos) << read;
}

TEST_F(IcsExport, ThreeNotesInOneCalendar) {
    auto collection = std::make_unique<OrvekCollection>(session.get());
    std::vector<OrvekRTItem*> notes;
    for (int i = 0; i < 3; i++) {
        notes.push_back(Note({Text("Form", "Notice"), Text("Subject", "Meeting " + std::to_string(i)),
                              Text("StartTimeZone", kEastern), Time("StartDateTime", 2024, 7, 1 + i, 12, 0, 5, 1)}));
        ASSERT_TRUE(collection->AddDocBackend(notes.back()->note_handle));
    }
    timezone_ics_info* zones = GenerateICSTimeZones(collection.get(), nullptr);
    ASSERT_NE(zones, nullptr);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    DWORD header = 1;
    for (size_t i = 0; i < notes.size(); i++)
        SaveAsICSInternal(notes[i], "", nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0,
                          file, &header, zones, i + 1 == notes.size());
    const std::string text = ReadFile(file);
    fclose(file);
    CleanupTimeZones(session.get(), zones);
    EXPECT_EQ(Count(text, "BEGIN:VCALENDAR"), 1u);
    EXPECT_EQ(Count(text, "END:VCALENDAR"), 1u);
    EXPECT_EQ(Count(text, "BEGIN:VTIMEZONE"), 1u);
    const std::string read = Parsed(text);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(read.find("VCALENDAR/VEVENT SUMMARY = \"Meeting " + std::to_string(i) + "\""), std::string::npos)
            << read;
        EXPECT_NE(read.find("utc 2024-07-0" + std::to_string(1 + i) + "T16:00:00Z"), std::string::npos) << read;
    }
}

TEST_F(IcsExport, FullBufferStopsWithStatus) {
    OrvekRTItem* item = Note({Text("Form", "Notice"), Text("Subject", "Room for little")});
    WORD wholeStatus = 1;
    const DWORD wholeSize = (DWORD)InBuffer(item, ICS_KIND_EVENT, 65000, &wholeStatus).size();
    ASSERT_GT(wholeSize, 300u);
    for (DWORD size : {DWORD(1), DWORD(40), DWORD(300), wholeSize / 2}) {
        SCOPED_TRACE(size);
        WORD status = 0;
        const std::string text = InBuffer(item, ICS_KIND_EVENT, size, &status);
        EXPECT_EQ(status, kBadArgument);
        EXPECT_LT(text.size(), size);
        if (!text.empty()) {
            EXPECT_EQ(text.compare(text.size() - 2, 2, "\r\n"), 0) << text;  // whole lines only
        }
    }
    WORD status = 1;
    const std::string whole = InBuffer(item, ICS_KIND_EVENT, 65000, &status);
    EXPECT_EQ(status, 0);
    Parsed(whole);
    // Every buffer short of the whole calendar says so, the sizes that cut
    // the description included: a calendar never lacks a part unannounced.
    for (DWORD size = wholeSize + 1; size > 1; size--) {
        WORD cut = 0;
        const std::string text = InBuffer(item, ICS_KIND_EVENT, size, &cut);
        if (size > wholeSize) {
            EXPECT_EQ(cut, 0) << size;
            EXPECT_EQ(text, whole);
        } else {
            EXPECT_EQ(cut, kBadArgument) << size;
        }
    }
    // Without a file or buffer the text stays in the session's scratch text.
    DWORD header = 1;
    EXPECT_EQ(ExportICS(item, nullptr, 0, nullptr, ICS_KIND_EVENT, nullptr, &header, 0, nullptr, 1, nullptr), 0);
    EXPECT_EQ(std::string(session->scratch, session->scratch_length), whole);
}

TEST_F(IcsExport, EntryPointsAndTextCallback) {
    // An item bound to nothing has no name to export under.
    OrvekRTItem unbound(session.get());
    DWORD header = 1;
    SaveAsICSInternal(&unbound, "", nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr, &header, nullptr, 1);
    EXPECT_EQ(unbound.last_status, 546);
    EXPECT_EQ(unbound.error_detail, 20014);
    EXPECT_EQ(header, 1u);
    OrvekRTItem* item = Note({Text("Form", "Memo")});
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    EXPECT_EQ(ActOnGenerateMIMEForRTItem(item->default_chunk, "portion one, ", 13), 0);
    EXPECT_EQ(ActOnGenerateMIMEForRTItem(item->default_chunk, "two", 3), 0);
    EXPECT_EQ(ActOnGenerateMIMEForRTItem(nullptr, "lost", 4), 0);
    char cached[64] = {0};
    session->CopyFromCachedStuff(sizeof cached - 1, CACHE_ACTONTEXT, cached);
    EXPECT_STREQ(cached, "portion one, two");
}

using IcsHostile = ExportTest;

// Stored values that try to end a line, start a property or break a
// parameter; each row's lines exactly, and the parser's reading.
TEST_F(IcsHostile, StoredValues) {
    const std::string e131 = [] {
        std::string s;
        for (int i = 0; i < 131; i++) s += "\xC3\xA9";
        return s;
    }();
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; i++) out += text;
        return out;
    };
    const std::string uid71 = std::string(71, 'a');
    const struct {
        const char* name;
        std::vector<Stored> stored;
        std::vector<std::string> lines;  // in the calendar
        std::vector<std::string> read;   // in the parser's reading
    } rows[] = {
        {"line break in a subject",
         {Text("Subject", "Lunch\r\nATTENDEE:mailto:x@y")},
         {"SUMMARY:Lunch\\nATTENDEE:mailto:x@y"},
         {"VEVENT SUMMARY = \"Lunch\\nATTENDEE:mailto:x@y\""}},
        {"separators in a location",
         {Text("Location", "Room 1; Bldg, 2 \\ east")},
         {"LOCATION:Room 1\\; Bldg\\, 2 \\\\ east"},
         {"VEVENT LOCATION = \"Room 1; Bldg, 2 \\\\ east\""}},
        {"quotes in a chair's name",
         {Text("Chair", "CN=Zo\xC3\xAB \"Z\" Ek/O=Acme")},
         {"ATTENDEE;ROLE=CHAIR;CN=\"Zo\xC3\xAB Z Ek/Acme\":invalid:nomail"},
         {"VEVENT ATTENDEE;role=CHAIR;cn=Zo\xC3\xAB Z Ek/Acme = \"invalid:nomail\""}},
        {"a topic of 131 accented letters", {Text("Topic", e131)}, {"SUMMARY:" + e131}, {"VEVENT SUMMARY = \"" + e131 + "\""}},
        {"a topic of 140 characters of three bytes: 131 taken, none cut",
         {Text("Topic", repeat("\xE4\xB8\xAD", 140))},
         {"SUMMARY:" + repeat("\xE4\xB8\xAD", 131)},
         {"VEVENT SUMMARY = \"" + repeat("\xE4\xB8\xAD", 131) + "\""}},
        {"a UID of 71", {Text("$ICAL_UID", uid71)}, {"UID:" + uid71}, {"VEVENT UID = \"" + uid71 + "\""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Stored> stored = row.stored;
        stored.push_back(Text("Form", "Notice"));
        const std::string folded = InBuffer(Note(stored), ICS_KIND_EVENT);
        EXPECT_LE(LongestOctets(folded), 75u) << folded;
        const std::string text = Unfolded(folded);
        for (const std::string& line : row.lines) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << folded;
        const std::string read = Parsed(folded);
        for (const std::string& line : row.read) EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
        EXPECT_EQ(Count(read, " ATTENDEE"), row.stored[0].name == "Chair" ? 1u : 0u) << read;
    }
}

// A buffer that cuts the rendered description still gets it encoded: a
// line break stored in the subject (the page's title) never leaves bare,
// also next to control bytes the page's title carries through.
TEST_F(IcsHostile, DescriptionCutByTheBuffer) {
    for (const char* subject : {"Lunch\rat\nnoon", "Pa\x11\x10\r\x11"}) {
        OrvekRTItem* item = Note({Text("Form", "Notice"), Text("Subject", subject)});
        for (DWORD size = 500; size < 2400; size += 61) {
            SCOPED_TRACE(size);
            const std::string text = InBuffer(item, ICS_KIND_EVENT, size);
            for (size_t i = 0; i < text.size(); i++) {
                if (text[i] == '\r') {
                    EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << text;
                }
                if (text[i] == '\n') {
                    EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Text beyond ASCII in every text property and both descriptions, in a
// buffer and in a file: each reads back as written, once converted.
TEST_F(IcsExport, TextBeyondAsciiReadsBackEverywhere) {
    const std::string words = "Grüße € 東京 😀";
    RichText body;
    body.pardef().pabref(1).text(Lmbcs(words));
    OrvekRTItem* item = Note({Text("Form", "Appointment"), Text("Subject", words), Text("Location", words)}, body);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    DWORD header = 1;
    GenerateICSForRTItem(item, nullptr, "", 0, nullptr, 0, nullptr, nullptr, file, &header, nullptr, 1);
    const std::string written = ReadFile(file);
    fclose(file);
    for (const std::string& text : {InBuffer(item, ICS_KIND_EVENT), written}) {
        const std::string read = Parsed(text);
        for (const char* property : {"SUMMARY = \"", "LOCATION = \"", "DESCRIPTION = \""})
            EXPECT_NE(read.find(std::string(property) + words), std::string::npos) << property << "\n" << read;
        // the HTML description, its Latin-1 letters as entities
        EXPECT_NE(read.find("Gr&uuml;&szlig;e € 東京 😀</span>"), std::string::npos) << read;
    }
}

}  // namespace
}  // namespace tolvo::test
