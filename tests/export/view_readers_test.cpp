// A view of documents as users fill them, exported in every format and each
// output opened with its own reader: an imported page, titles beyond ASCII,
// pictures, two attachments of one name, a meeting, an all-day event and a
// task across the spring change in two zones. The pages in headless
// Chromium following every link and picture, the web archives with Python's
// email, the book with the reference checker and unzip, the calendars with
// ical.js and Python's zoneinfo.
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "archive_fixture.h"
#include "export/export.h"
#include "import/import.h"
#include "mime_fixture.h"

namespace tolvo::test {
namespace {

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "not started";
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
    const int rc = pclose(pipe);
    if (rc != 0) out += "\nexit " + std::to_string(rc);
    return out;
}

bool Failed(const std::string& out) { return out.find("\nexit ") != std::string::npos; }

const char kGreeting[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";

class ViewReaders : public Archive {
protected:
    // A document of the form with the body, an "agenda.txt" of its own when
    // asked, and more items; its UNID.
    std::string Filed(const std::string& subject, const RichText& body, bool agenda, std::vector<Stored> more = {}) {
        if (std::none_of(more.begin(), more.end(), [](const Stored& s) { return s.name == "Form"; }))
            more.push_back(Text("Form", "Memo"));
        more.push_back(Text("Subject", subject));
        OrvekRTItem* item = Note(more, body);
        if (agenda) {
            const std::string source = data.file("tmp/agenda-" + std::to_string(items.size()));
            std::ofstream(source, std::ios::binary) << "agenda of " << subject << "\n";
            EXPECT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, source.c_str(), "agenda.txt", 0), 0);
            EXPECT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        }
        char unid[40] = "";
        EXPECT_TRUE(UNIDStringFromNote(item->note_handle, unid));
        return unid;
    }
    static RichText& WithAgenda(RichText& body) {
        return body.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("agenda.txt", "agenda.txt")).text("agenda.txt").hotspotEnd();
    }
    static std::string Names(const std::string& a, const std::string& b) { return a + '\0' + b; }
    // A form of that name as the fixture's "Memo": the subject, then the Body.
    void Form(const char* title) {
        NOTEHANDLE form = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &form), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
        NSFItemSetText(form, "$TITLE", title, MAXWORD);
        RichText body;
        body.pardef({.id = 1}).pabref(1).text("Subject: ");
        Field(body, "Subject", TYPE_TEXT);
        body.para();
        Field(body, "Body", TYPE_COMPOSITE);
        ASSERT_EQ(body.appendTo(form, "$Body"), 0);
        ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
        notes.push_back(form);
    }
};

TEST_F(ViewReaders, EveryFormatOpensInItsReader) {
    DBREPLICAINFO replica{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &replica), 0);
    const std::string greeting = kGreeting;

    // An imported page of the system's documentation.
    std::string html = Slurp("/usr/share/doc/base-passwd/users-and-groups.html");
    if (html.empty()) html = "<html><body><h1>Users</h1><p>root, daemon, bin</p><a href='#x'>x</a></body></html>";
    OrvekRTItem* imported = Note({Text("Form", "Memo"), Text("Subject", "Users and groups")}, RichText());
    ASSERT_EQ(AppendHTML(imported, html.c_str(), ""), 0);
    ASSERT_EQ(NSFNoteUpdate(imported->note_handle, 0), 0);
    char importedUnid[40] = "";
    ASSERT_TRUE(UNIDStringFromNote(imported->note_handle, importedUnid));

    // Two documents that each hold an "agenda.txt", one with pictures and a
    // link to the other.
    RichText second;
    second.pardef().pabref(1).text("Second " + Lmbcs(greeting) + " ");
    WithAgenda(second);
    const std::string b = Filed("Zweite " + greeting, second, true);
    ORIGINATORID bOid{};
    NSFNoteGetInfo(items.back()->note_handle, _NOTE_OID, &bOid);
    NOTELINK link{};
    link.File = replica.ID;
    link.View.File.Innards[0] = 0x11111111;
    link.Note = UNID{bOid.File, bOid.Note};
    RichText first;
    first.pardef().pabref(1).text(Lmbcs(greeting) + ", see ").linkExport2(link).text(" and ");
    WithAgenda(first);
    first.para().pabref(1).image(CDIMAGETYPE_GIF, 1, 1, GifBytes()).text(" a picture");
    const std::string a = Filed(greeting, first, true);

    // The calendar's documents, each shown through its own form.
    for (const char* form : {"Notice", "Appointment", "Task"}) Form(form);
    auto day = [](const char* name, int year, int month, int d) {
        Stored s = Time(name, year, month, d, 12, 0, 0, 0);
        s.time.Innards[0] = ALLDAY;
        return s;
    };
    const std::string meeting =
        Filed("Planning " + greeting, RichText().pardef().pabref(1).text("Room 4"), false,
              {Text("StartTimeZone", kEastern), Time("StartDateTime", 2024, 7, 1, 12, 0, 5, 1),
               Time("EndDateTime", 2024, 7, 1, 13, 30, 5, 1), Text("Form", "Notice")});
    OrvekRTItem* meetingItem = items.back().get();
    const std::string allDay = Filed("Christmas Eve", Agenda(), false,
                                     {day("StartDateTime", 2024, 12, 24), day("EndDateTime", 2024, 12, 24), Text("Form", "Appointment")});
    OrvekRTItem* allDayItem = items.back().get();
    // begun in Central European time before the Eastern zone's spring change, due after it in UTC
    const std::string task = Filed("Report", Agenda(), false,
                                   {Text("StartTimeZone", kEastern), Time("StartDateTime", 2024, 3, 9, 14, 0, -1, 0),
                                    Time("DueDateTime", 2024, 3, 11, 17, 30, 0, 0), Text("Form", "Task")});
    OrvekRTItem* taskItem = items.back().get();
    const std::vector<std::string> view = {importedUnid, a, b, meeting, allDay, task};

    // Pages: every link and picture of every page leads somewhere.
    const std::string pages = out + "/pages";
    std::filesystem::create_directories(pages);
    {
        auto c = Collection(view);
        auto props = Props("");
        ASSERT_TRUE(c->ExportToHTML((pages + "/out.html").c_str(), "HTML", props.data(), 0));
    }
    std::string request = "{\"followLinks\": true, \"pages\": [";
    size_t pageCount = 0;
    for (const std::string& name : Files(pages)) {
        if (name.size() < 5 || name.substr(name.size() - 5) != ".html") continue;
        request += std::string(pageCount++ ? "," : "") + "\"file://" + pages + "/" + name + "\"";
    }
    request += "]}";
    EXPECT_EQ(pageCount, view.size());
    std::ofstream(out + "/request.json") << request;
    const std::string report = Output("node '" + SourceDir() + "/tests/support/browser_pages.mjs' < '" + out +
                                   "/request.json' > '" + out + "/report.json'");
    ASSERT_FALSE(Failed(report)) << report;
    const std::string verdict = Output(
        "python3 -c 'import json,sys\n"
        "bad = 0\n"
        "for r in json.load(open(sys.argv[1])):\n"
        "    for what in (\"error\",):\n"
        "        if r.get(what): print(r[\"url\"], what, r[what]); bad += 1\n"
        "    for src in r.get(\"brokenImages\", []): print(r[\"url\"], \"broken picture\", src); bad += 1\n"
        "    for anchor in r.get(\"deadAnchors\", []): print(r[\"url\"], \"dead anchor\", anchor); bad += 1\n"
        "    for l in r.get(\"links\", []):\n"
        "        if l[\"protocol\"] == \"file:\" and l.get(\"status\") != 200: print(r[\"url\"], \"dead link\", l[\"raw\"]); bad += 1\n"
        "    print(r[\"url\"].rsplit(\"/\", 1)[1], len(r.get(\"links\", [])), \"links\", len(r.get(\"images\", [])), \"pictures\")\n"
        "sys.exit(1 if bad else 0)' '" + out + "/report.json'");
    EXPECT_FALSE(Failed(verdict)) << verdict;
    EXPECT_EQ(Slurp(pages + "/out_" + a + "/agenda.txt"), "agenda of " + greeting + "\n");
    EXPECT_EQ(Slurp(pages + "/out_" + b + "/agenda.txt"), "agenda of Zweite " + greeting + "\n");
    CheckPages(pages);

    // Web archives: each read by Python's email, its attachment inside once,
    // every cid: it names a part it carries.
    const std::string archives = out + "/archives";
    std::filesystem::create_directories(archives);
    {
        auto c = Collection(view);
        auto props = Props("");
        ASSERT_TRUE(c->ExportToWebArchive((archives + "/out.mht").c_str(), nullptr, "HTML", nullptr, 0, props.data(),
                                          0, nullptr, nullptr, nullptr));
    }
    size_t archiveCount = 0;
    for (const std::string& name : Files(archives)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".mht") continue;
        SCOPED_TRACE(name);
        ++archiveCount;
        const std::string raw = Slurp(archives + "/" + name);
        const std::string read = Mail(archives + "/" + name, true);
        EXPECT_NE(read.find("text/html"), std::string::npos) << read;
        const bool holdsAgenda = name.find(a) != std::string::npos || name.find(b) != std::string::npos;
        EXPECT_EQ(Count(read, "attachment agenda.txt"), holdsAgenda ? 1u : 0u) << read;
        for (size_t at = raw.find("cid:"); at != std::string::npos; at = raw.find("cid:", at + 4)) {
            const std::string id = raw.substr(at + 4, raw.find_first_of("\"' >)", at) - at - 4);
            EXPECT_NE(raw.find("Content-ID: <" + id + ">"), std::string::npos) << id;
        }
    }
    EXPECT_EQ(archiveCount, view.size());

    // The book: the independent reader, the reference checker and unzip.
    std::string book;
    {
        auto c = Collection(view);
        ASSERT_EQ(BuildCollectionEPub(c.get(), "view.epub", "", 0, nullptr, nullptr, nullptr, &book), 0);
    }
    const std::string bookPath = out + "/view.epub";
    std::ofstream(bookPath, std::ios::binary) << book;
    const std::string read = Output("python3 '" + SourceDir() + "/tests/export/epub_check.py' '" + bookPath + "'");
    EXPECT_FALSE(Failed(read)) << read;
    EXPECT_EQ(Count(read, "/agenda.txt "), 2u) << read;
    const std::string checked =
        Output("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" + SourceDir() +
            "/tests/export/epub_reference_check.java' '" + bookPath + "'");
    EXPECT_NE(checked.find(bookPath + ": 0 fatals / 0 errors"), std::string::npos) << checked;
    const std::string unzipped = Output("unzip -t '" + bookPath + "'");
    EXPECT_NE(unzipped.find("No errors detected"), std::string::npos) << unzipped;

    // Calendars: ical.js reads each, and Python's zoneinfo puts every zoned
    // time at the instant ical.js gives.
    const struct {
        OrvekRTItem* item;
        WORD kind;
        std::vector<std::string> read;
    } calendars[] = {
        {meetingItem, ICS_KIND_EVENT, {"utc 2024-07-01T16:00:00Z", "utc 2024-07-01T17:30:00Z"}},
        {allDayItem, ICS_KIND_EVENT, {"VEVENT DTSTART = \"2024-12-24\"", "VEVENT DTEND = \"2024-12-25\""}},
        {taskItem, ICS_KIND_TODO, {"utc 2024-03-09T13:00:00Z", "utc 2024-03-11T17:30:00Z"}},
    };
    for (const auto& calendar : calendars) {
        const std::string text = InBuffer(calendar.item, calendar.kind);
        SCOPED_TRACE(text);
        const std::string parsed = Parsed(text);
        EXPECT_EQ(parsed.find("refused"), std::string::npos) << parsed;
        for (const std::string& line : calendar.read) EXPECT_NE(parsed.find(line), std::string::npos) << line << "\n" << parsed;
        const std::string path = data.file("zoned.ics");
        std::ofstream(path, std::ios::binary) << text;
        const std::string zoned = Output(
            "python3 -c 'import re,sys,datetime,zoneinfo\n"
            "text = open(sys.argv[1], newline=\"\").read().replace(\"\\r\\n \", \"\")\n"
            "for m in re.finditer(r\"^(DTSTART|DTEND|DUE);TZID=\\\"?Eastern\\\"?:(\\d{8}T\\d{6})\\r$\", text, re.M):\n"
            "    t = datetime.datetime.strptime(m.group(2), \"%Y%m%dT%H%M%S\").replace(tzinfo=zoneinfo.ZoneInfo(\"America/New_York\"))\n"
            "    print(\"utc \" + t.astimezone(datetime.timezone.utc).strftime(\"%Y-%m-%dT%H:%M:%SZ\"))' '" + path + "'");
        ASSERT_FALSE(Failed(zoned)) << zoned;
        for (size_t at = 0, end; (end = zoned.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_NE(parsed.find(zoned.substr(at, end - at)), std::string::npos) << zoned << "\n" << parsed;
    }
}

}  // namespace
}  // namespace tolvo::test
