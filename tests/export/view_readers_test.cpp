// A view of documents as users fill them, exported in every format and each
// output opened with its own reader: an imported page, titles beyond ASCII,
// pictures, two attachments of one name, a meeting, an all-day event and a
// task across the spring change in two zones. The pages in headless
// Chromium following every link and picture, the web archives with Python's
// email and in Chromium, the book with the reference checker and unzip, the calendars with
// ical.js and Python's zoneinfo.
#include <stdlib.h>

#include <fstream>
#include <regex>

#include <vadav/view.h>

#include "admin_fixture.h"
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
    char portion[4096];
    size_t n;
    while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out.append(portion, n);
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
        more.push_back(Text("Shelf", "view"));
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
};

TEST_F(ViewReaders, EveryFormatOpensInItsReader) {
    DBREPLICAINFO replica{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &replica), 0);
    const std::string greeting = kGreeting;

    // An imported page of the system's documentation.
    std::string html = Slurp("/usr/share/doc/base-passwd/users-and-groups.html");
    if (html.empty()) html = "<html><body><h1>Users</h1><p>root, daemon, bin</p><a href='#x'>x</a></body></html>";
    OrvekRTItem* imported =
        Note({Text("Form", "Memo"), Text("Subject", "Users and groups"), Text("Shelf", "view")}, RichText());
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
    const std::string allDay = Filed("Christmas Eve", Agenda(), false,
                                     {day("StartDateTime", 2024, 12, 24), day("EndDateTime", 2024, 12, 24), Text("Form", "Appointment")});
    // begun in Central European time before the Eastern zone's spring change, due after it in UTC
    const std::string task = Filed("Report", Agenda(), false,
                                   {Text("StartTimeZone", kEastern), Time("StartDateTime", 2024, 3, 9, 14, 0, -1, 0),
                                    Time("DueDateTime", 2024, 3, 11, 17, 30, 0, 0), Text("Form", "Task")});
    const std::vector<std::string> view = {importedUnid, a, b, meeting, allDay, task};
    // The view of those six, as its user exports it.
    const VADAV_VIEW_COLUMN columns[] = {{"Subject", "Subject", nullptr, VCF1_M_Sort, 48}};
    ASSERT_EQ(VadavCreateView(db, "Readers|readers", "SELECT Shelf = \"view\"", columns, 1, 0, "", nullptr), 0);
    auto exportView = [&](const char* format, const std::string& to) {
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "export-view", "calendar.nsf", "Readers", format, to}, &printed, true), 0)
            << printed;
        return printed;
    };

    // Pages: every link and picture of every page leads somewhere.
    const std::string pages = out + "/pages";
    std::filesystem::create_directories(pages);
    exportView("--html", pages + "/out.html");
    // Every file of the folder with the extension opened in Chromium: each
    // shows its document, its pictures load, its links to files lead to them.
    auto browse = [&](const std::string& folder, const std::string& extension) {
        std::string request = "{\"followLinks\": true, \"pages\": [";
        size_t count = 0;
        for (const std::string& name : Files(folder)) {
            if (name.size() < extension.size() || name.substr(name.size() - extension.size()) != extension) continue;
            request += std::string(count++ ? "," : "") + "\"file://" + folder + "/" + name + "\"";
        }
        request += "]}";
        EXPECT_EQ(count, view.size()) << folder;
        std::ofstream(folder + ".request.json") << request;
        const std::string report = Output("node '" + SourceDir() + "/tests/support/browser_pages.mjs' < '" + folder +
                                          ".request.json' > '" + folder + ".report.json'");
        ASSERT_FALSE(Failed(report)) << report;
        const std::string verdict = Output(
            "python3 -c 'import json,sys\n"
            "bad = 0\n"
            "for r in json.load(open(sys.argv[1])):\n"
            "    for what in (\"error\",):\n"
            "        if r.get(what): print(r[\"url\"], what, r[what]); bad += 1\n"
            "    text = r.get(\"text\", \"\")\n"
            "    if not text.startswith(\"Subject:\") or \"Content-Type:\" in text: print(r[\"url\"], \"shows\", repr(text[:80])); bad += 1\n"
            "    for src in r.get(\"brokenImages\", []): print(r[\"url\"], \"broken picture\", src); bad += 1\n"
            "    for anchor in r.get(\"deadAnchors\", []): print(r[\"url\"], \"dead anchor\", anchor); bad += 1\n"
            "    for l in r.get(\"links\", []):\n"
            "        if l[\"protocol\"] == \"file:\" and l.get(\"status\") != 200: print(r[\"url\"], \"dead link\", l[\"raw\"]); bad += 1\n"
            "    print(r[\"url\"].rsplit(\"/\", 1)[1], len(r.get(\"links\", [])), \"links\", len(r.get(\"images\", [])), \"pictures\")\n"
            "sys.exit(1 if bad else 0)' '" + folder + ".report.json'");
        EXPECT_FALSE(Failed(verdict)) << verdict;
    };
    browse(pages, ".html");
    // pages named .xhtml are XHTML: a browser that parses them as XML shows each
    const std::string xhtml = out + "/xhtml";
    std::filesystem::create_directories(xhtml);
    exportView("--html", xhtml + "/out.xhtml");
    browse(xhtml, ".xhtml");
    EXPECT_EQ(Slurp(pages + "/out_" + a + "/agenda.txt"), "agenda of " + greeting + "\n");
    EXPECT_EQ(Slurp(pages + "/out_" + b + "/agenda.txt"), "agenda of Zweite " + greeting + "\n");
    CheckPages(pages);

    // Web archives: each read by Python's email, its attachment inside once,
    // every cid: it names a part it carries.
    const std::string archives = out + "/archives";
    std::filesystem::create_directories(archives);
    exportView("--mht", archives + "/out.mht");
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
    // and in Chromium: a web archive whose top level is no related one, or
    // whose related level ends in an alternative one, shows nothing
    browse(archives, ".mht");

    // The book: the independent reader, the reference checker and unzip.
    const std::string bookPath = out + "/view.epub";
    exportView("--epub", bookPath);
    const std::string read = Output("python3 '" + SourceDir() + "/tests/export/epub_check.py' '" + bookPath + "'");
    EXPECT_FALSE(Failed(read)) << read;
    EXPECT_EQ(Count(read, "/agenda.txt "), 2u) << read;
    const std::string checked =
        Output("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" + SourceDir() +
            "/tests/export/epub_reference_check.java' '" + bookPath + "'");
    EXPECT_NE(checked.find(bookPath + ": 0 fatals / 0 errors"), std::string::npos) << checked;
    const std::string unzipped = Output("unzip -t '" + bookPath + "'");
    EXPECT_NE(unzipped.find("No errors detected"), std::string::npos) << unzipped;

    // Calendars, each exported by the tool: ical.js reads each, and Python's
    // zoneinfo puts every zoned time at the instant ical.js gives.
    const struct {
        const std::string& unid;
        std::vector<std::string> read;
    } calendars[] = {
        {meeting, {"utc 2024-07-01T16:00:00Z", "utc 2024-07-01T17:30:00Z"}},
        {allDay, {"VEVENT DTSTART = \"2024-12-24\"", "VEVENT DTEND = \"2024-12-25\""}},
        {task, {"VTODO", "utc 2024-03-09T13:00:00Z", "utc 2024-03-11T17:30:00Z"}},
    };
    for (const auto& calendar : calendars) {
        const std::string ics = out + "/" + calendar.unid + ".ics";
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "export", "calendar.nsf", calendar.unid, "Body", "--ics", ics}, &printed, true), 0)
            << printed;
        const std::string text = Slurp(ics);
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
