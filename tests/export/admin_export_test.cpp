// The calendar export as its user meets it: "tolvo-admin export" of the
// meeting among the samples of a new data directory, read by the parser.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <minizip/unzip.h>
#include <vadav/search.h>

#include "archive_fixture.h"
#include "child_process.h"
#include "export_fixture.h"
#include "admin_fixture.h"
#include "mime_fixture.h"
#include "host_setup.h"
#include "sample_data.h"

namespace tolvo::test {
namespace {

// The icons the pages of a folder refer to ("icons/..."), each with whether
// it is there beside the page.
std::vector<std::pair<std::string, bool>> PageIcons(const std::string& folder) {
    std::vector<std::pair<std::string, bool>> icons;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ".html") continue;
        const std::string page = FileText(e.path().string());
        for (size_t at = 0; (at = page.find("src=\"icons/", at)) != std::string::npos; at += 5) {
            const std::string name = page.substr(at + 5, page.find('"', at + 5) - at - 5);
            icons.emplace_back(name, std::filesystem::is_regular_file(folder + "/" + name));
        }
    }
    return icons;
}

TEST(AdminExport, MeetingSampleAsCalendar) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;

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

// The view "By Topic" as one capsule page (alone, and after its table of
// contents) and as one web archive, through "tolvo-admin export-view": every
// page passes the HTML checker with the capsule's anchors let through, each
// document closes the lists, tables and divisions it opens before the next
// one's frame, each face the samples name keeps its name, and the archive
// passes both mail parsers.
TEST(AdminExport, ViewAsCapsule) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;

    const struct {
        const char* folder;
        const char* props;
        const char* capsule;  // the capsule's page in the folder
    } runs[] = {
        {"html/capsule", "Capsule='Yes'", "out.html"},
        {"html/capsule-toc", "Capsule='Yes' IncludeTOC='Yes'", "out_capsule.html"},
    };
    std::string printed;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.props);
        const std::string pages = data.file(run.folder);
        std::filesystem::create_directories(pages);
        ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--html",
                         pages + "/out.html", "--props", run.props},
                        &printed),
                  0)
            << printed;
        const std::string capsule = FileText(pages + "/" + run.capsule);
        EXPECT_NE(capsule.find("<a name='capsuleDoc10'></a>"), std::string::npos);
        EXPECT_NE(capsule.find("10 / 10</span>"), std::string::npos);
        EXPECT_EQ(FileText(pages + "/capsulenavbar.jpg").size(), 1631u);
        // The attachment with a name beyond ASCII is written under the name its link gives.
        EXPECT_NE(capsule.find("href=\"./Q3%20%22final%22%20r%C3%A9sum%C3%A9%20&amp;%20notes.txt\""),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(pages + "/Q3 \"final\" r\xC3\xA9sum\xC3\xA9 & notes.txt"));
        if (std::string(run.capsule) != "out.html") {
            EXPECT_NE(FileText(pages + "/out.html").find("Table of Contents"), std::string::npos);
        }

        // Each document closes what it opens before the next one's frame.
        for (int n = 1; n <= 10; n++) {
            SCOPED_TRACE(n);
            ExpectClosedWithin(capsule, "<a name='capsuleDoc" + std::to_string(n) + "'>",
                               "<!--capsuleDoc" + std::to_string(n) + "-->");
        }
        // The faces of the fonts sample, merged into the capsule's table.
        EXPECT_EQ(capsule.find("font-family: ;"), std::string::npos);
        // The link icons the capsule shows are there, where its pages point.
        const auto icons = PageIcons(pages);
        EXPECT_FALSE(icons.empty());
        for (const auto& [name, there] : icons) EXPECT_TRUE(there) << name;
        for (const char* face : {"Georgia", "Courier New", "Arial"})
            EXPECT_NE(capsule.find(std::string("font-family: ") + face + ";"), std::string::npos) << face;
        EXPECT_EQ(system(("bash '" + SourceDir() + "/scripts/check-html.sh' --capsule '" + pages + "'").c_str()), 0);
    }

    const std::string archives = data.file("html/capsule-mht");
    std::filesystem::create_directories(archives);
    ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--mht", archives + "/all.mht",
                     "--props", "Capsule='Yes'"},
                    &printed),
              0)
        << printed;
    size_t messages = 0;
    for (const auto& e : std::filesystem::directory_iterator(archives)) messages += e.path().extension() == ".mht";
    EXPECT_EQ(messages, 1u);
    const std::string read = Mail(archives + "/all.mht");
    EXPECT_NE(read.find("image/jpeg"), std::string::npos) << read;
    EXPECT_NE(read.find("text/html"), std::string::npos) << read;
    // Every cid: names one part it carries (the logo shown twice is one part);
    // with a thread map and its table of contents, the icon too.
    EXPECT_EQ(Uncarried(archives + "/all.mht"), std::vector<std::string>{});
    EXPECT_EQ(Count(FileText(archives + "/all.mht"), "Content-ID: <logo.gif>"), 1u);
    const std::string mapped = data.file("html/capsule-toc-mht");
    std::filesystem::create_directories(mapped);
    ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--mht", mapped + "/all.mht",
                     "--props", "Capsule='Yes' Threadmap='Yes' IncludeTOC='Yes'"},
                    &printed),
              0)
        << printed;
    EXPECT_EQ(Uncarried(mapped + "/all.mht"), std::vector<std::string>{});
    // Its page is the capsule's markup exactly: the same page rendered
    // without line breaking differs only in line ends that change nothing.
    const std::string whole = data.file("html/capsule-whole");
    std::filesystem::create_directories(whole);
    ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--mht", whole + "/all.mht",
                     "--props", "Capsule='Yes' MaxLineLength='zero'"},
                    &printed),
              0)
        << printed;
    const std::string part = HtmlPart(archives + "/all.mht");
    EXPECT_NE(part.find("usemap=\"#capsulemap1\""), std::string::npos);
    EXPECT_EQ(OnlyHarmlessLineEnds(part, HtmlPart(whole + "/all.mht")), "") << part;
}

// The view "By Topic" of the samples as pages and as web archives, and one
// item as a page and as its raw CD file, through "tolvo-admin": every page
// passes the HTML checker, every archive both mail parsers; a path outside
// the output folders writes nothing.
TEST(AdminExport, ViewAsPagesAndArchives) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;

    const std::string pages = data.file("html/pages"), archives = data.file("html/archives");
    std::filesystem::create_directories(pages);
    std::filesystem::create_directories(archives);
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--html", pages + "/out.html",
                     "--props", "Logging='All'"},
                    &printed),
              0)
        << printed;
    EXPECT_NE(printed.find("wrote 10 documents"), std::string::npos) << printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--mht", archives + "/out.mht"},
                    &printed),
              0)
        << printed;
    std::string unid;
    size_t pageCount = 0, archiveCount = 0;
    for (const auto& e : std::filesystem::directory_iterator(pages)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 41 && name.rfind("out_", 0) == 0 && name.substr(36) == ".html") {
            ++pageCount;
            unid = name.substr(4, 32);
        }
    }
    for (const auto& e : std::filesystem::directory_iterator(archives)) {
        if (e.path().extension() != ".mht") continue;
        ++archiveCount;
        const std::string read = Mail(e.path().string());
        EXPECT_NE(read.find("text/html"), std::string::npos) << read;
    }
    EXPECT_EQ(pageCount, 10u);
    // Every link icon a page shows is written where the page points.
    const auto icons = PageIcons(pages);
    EXPECT_FALSE(icons.empty());
    for (const auto& [name, there] : icons) EXPECT_TRUE(there) << name;
    for (const auto& e : std::filesystem::directory_iterator(pages))
        if (e.path().extension() == ".html" && FileText(e.path().string()).find("src=\"icons/") != std::string::npos &&
            e.path().filename().string().size() == 41)
            unid = e.path().filename().string().substr(4, 32);
    EXPECT_EQ(archiveCount, 10u);
    EXPECT_NE(FileText(pages + "/out.log").find("About to process"), std::string::npos);
    EXPECT_EQ(system(("bash '" + SourceDir() + "/scripts/check-html.sh' '" + pages + "'").c_str()), 0);

    // One item as a page, and as its raw CD file (a type word 1 first).
    const std::string page = data.file("html/one.html"), raw = data.file("html/one.cd");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", page}, &printed), 0)
        << printed;
    EXPECT_NE(FileText(page).find("</html>"), std::string::npos);
    const auto oneIcons = PageIcons(data.file("html"));
    EXPECT_FALSE(oneIcons.empty()) << FileText(page);
    for (const auto& [name, there] : oneIcons) EXPECT_TRUE(there) << name;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--raw", raw}, &printed), 0)
        << printed;
    const std::string cd = FileText(raw);
    ASSERT_GT(cd.size(), 10u);
    EXPECT_EQ(cd.substr(0, 2), std::string("\x01\x00", 2));

    // Outside the output folders: refused, nothing written.
    const std::string outside = "/etc/tolvo-refused";
    EXPECT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--html", outside + "/o.html"},
                    &printed),
              1);
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", outside + "/o.html"},
                    &printed),
              1);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_EQ(Admin({"--data", data.path(), "export-view", "richtext.nsf", "By Topic"}, &printed), 2);
}

// A relative output name goes to the temporary directory, and the tool says
// where it wrote; a refused output says why, with no status text beside it.
TEST(AdminExport, RelativeNamesAndRefusalsSayWhere) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    const std::string temp = data.file("tmp Grüße") + "/";
    std::filesystem::create_directories(temp);
    OSSetEnvironmentVariable("$RavikTempDirectory", temp.c_str());  // in place of the data directory's own
    std::string listed;
    ASSERT_EQ(Admin({"--data", data.path(), "list", "richtext.nsf"}, &listed), 0);
    auto unid = [&](const std::string& subject) {
        const size_t at = listed.find("Subject=" + subject + "\n");
        return at == std::string::npos || at < 34 ? std::string() : listed.substr(at - 34, 32);
    };
    const std::string mail = unid("Sample: mail"), meeting = unid("Sample: meeting");
    ASSERT_EQ(mail.size(), 32u) << listed;
    auto run = [&](std::vector<std::string> words, std::string* said) {
        std::vector<std::string> all = {AdminExe(), "--data", data.path()};
        all.insert(all.end(), words.begin(), words.end());
        ChildProcess admin(all, true);
        *said = admin.Read();
        return admin.Wait();
    };
    const struct {
        std::vector<std::string> words;
        int status;
        std::string said;
    } cases[] = {
        {{"export", "richtext.nsf", mail, "Body", "--mime", "Grüße.eml"}, 0, "wrote " + temp + "Grüße.eml\n"},
        {{"export", "richtext.nsf", meeting, "Body", "--ics", "meeting.ics"}, 0, "wrote " + temp + "meeting.ics\n"},
        {{"export", "richtext.nsf", mail, "Body", "--epub", "book.epub"}, 0, "wrote " + temp + "book.epub\n"},
        {{"export", "richtext.nsf", mail, "Body", "--mime", "Grüße.eml"}, 1,
         "cannot write " + temp + "Grüße.eml: a file of that name is there already; an export writes a new file\n"},
        {{"export", "richtext.nsf", mail, "Body", "--html", "Grüße.html"}, 0, "wrote " + temp + "Grüße.html\n"},
        {{"export", "richtext.nsf", mail, "Body", "--html", "Grüße.html"}, 1,
         "cannot write " + temp + "Grüße.html: a file of that name is there already; an export writes a new file\n"},
        {{"export", "richtext.nsf", mail, "Body", "--raw", "Grüße.eml"}, 1,
         "cannot write " + temp + "Grüße.eml: a file of that name is there already; an export writes a new file\n"},
        {{"export", "richtext.nsf", mail, "Body", "--epub", "../up.epub"}, 1, "a path may not climb with \"..\"\n"},
        // A folder that is not there is named as the reason, with what to do.
        {{"export", "richtext.nsf", mail, "Body", "--html", "fehlt/page.html"}, 1,
         "cannot write " + temp + "fehlt/page.html: the folder " + temp +
             "fehlt does not exist (No such file or directory); make it first, or name a folder that is there\n"},
        {{"export", "richtext.nsf", mail, "Body", "--mime", "fehlt/m.eml"}, 1,
         "cannot write " + temp + "fehlt/m.eml: the folder " + temp + "fehlt does not exist"},
        {{"export", "richtext.nsf", mail, "Body", "--epub", "fehlt/b.epub"}, 1,
         "cannot write " + temp + "fehlt/b.epub: the folder " + temp + "fehlt does not exist"},
        {{"export", "richtext.nsf", mail, "Body", "--parts", "/proc/parts.eml"}, 1,
         "cannot write /proc/parts.eml: it lies outside the output folders: the temporary directory " + temp},
        {{"export-view", "richtext.nsf", "By Topic", "--epub", "view.html"}, 1,
         "view.html: Invalid extension '.html' for EPUB file. Should be '.epub'\n"},
        {{"export-view", "richtext.nsf", "By Topic", "--mht", "view.eml"}, 1,
         "view.eml: Invalid extension '.eml' for Web Archive file. Should be '.mht'\n"},
        // A second export beside the same name replaces none of the first's files.
        {{"export-view", "richtext.nsf", "By Topic", "--html", "Seiten.html"}, 0, "wrote 10 documents beside " + temp},
        {{"export-view", "richtext.nsf", "By Topic", "--html", "Seiten.html"}, 1,
         "cannot write " + temp + "Seiten.html: not every document's file could be written beside it: a file of that "
         "name is there already"},
        {{"export-view", "richtext.nsf", "By Topic", "--mht", "Archiv.mht"}, 0, "wrote 10 documents beside " + temp},
        {{"export-view", "richtext.nsf", "By Topic", "--mht", "Archiv.mht"}, 1,
         "cannot write " + temp + "Archiv.mht: not every document's file could be written beside it: a file of that "
         "name is there already"},
        // Documents a formula gives one name: the first is written, no later one replaces it.
        {{"export-view", "richtext.nsf", "By Topic", "--html", "Formen.html", "--props", "UniqueIDFormula='Form'"}, 1,
         "cannot write " + temp + "Formen.html: not every document's file could be written beside it: a file of that "
         "name is there already"},
        {{"export-view", "richtext.nsf", "By Topic", "--mht", "Formen.mht", "--props", "UniqueIDFormula='Form'"}, 1,
         "cannot write " + temp + "Formen.mht: not every document's file could be written beside it: a file of that "
         "name is there already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[4] + " " + c.words.back());
        std::string said;
        EXPECT_EQ(run(c.words, &said), c.status) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // No status number in brackets follows a refusal's reason.
        const size_t bracket = said.find(" (", said.find("tolvo-admin: "));
        EXPECT_TRUE(!c.status || bracket == std::string::npos || !isdigit((unsigned char)said[bracket + 2])) << said;
    }
    EXPECT_NE(FileText(temp + "Grüße.eml").find("Subject: Sample: mail"), std::string::npos);
    EXPECT_NE(FileText(temp + "Grüße.html").find("<html"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data.file("up.epub")));
    EXPECT_NE(FileText(temp + "Formen_Memo.html").find("<html"), std::string::npos);
    EXPECT_NE(FileText(temp + "Formen_Memo.mht").find("Content-Type"), std::string::npos);
    // The first export's page of the mail memo, and its log, are as it left them.
    const std::string page = temp + "Seiten_" + mail + ".html", archive = temp + "Archiv_" + mail + ".mht";
    EXPECT_NE(FileText(page).find("Sample: mail"), std::string::npos);
    EXPECT_NE(FileText(archive).find("Subject: Sample: mail"), std::string::npos);
    std::ofstream(page, std::ios::trunc) << "kept";
    std::string said;
    EXPECT_EQ(run({"export-view", "richtext.nsf", "By Topic", "--html", "Seiten.html", "--props", "Logging='All'"},
                  &said),
              1);
    EXPECT_EQ(FileText(page), "kept");
    EXPECT_NE(said.find("RAVIK: Export to HTML filename '" + page +
                        "' invalid: a file of that name is there already; an export writes a new file"),
              std::string::npos)
        << said;
}

// A picture that cannot be written beside its page (the base path names the
// page itself, not a folder) leaves a whole page: each img element closed and
// naming the picture by its server URL, which the page checker accepts.
TEST(AdminExport, PicturesNotWrittenLeaveAWholePage) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    std::string listed;
    ASSERT_EQ(Admin({"--data", data.path(), "list", "richtext.nsf"}, &listed), 0);
    const size_t at = listed.find("Subject=Sample: links, images and attachments\n");
    ASSERT_NE(at, std::string::npos) << listed;
    const std::string unid = listed.substr(at - 34, 32);
    const std::string folder = data.file("html/Grüße");
    std::filesystem::create_directories(folder);
    const std::string page = folder + "/Seite € 東京.html";
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", page, "--props",
                     "ImageHandling=DISK BasePathname='" + page + "'"},
                    &printed),
              0)
        << printed;
    const std::string html = FileText(page);
    size_t images = 0;
    for (size_t img = html.find("<img"); img != std::string::npos; img = html.find("<img", img + 1)) {
        ++images;
        const std::string element = html.substr(img, html.find('>', img) + 1 - img);
        EXPECT_EQ(element.find('<', 1), std::string::npos) << element;
        EXPECT_EQ(element.find("src=\"\""), std::string::npos) << element;
    }
    EXPECT_GE(images, 2u) << html;
    EXPECT_NE(html.find("src=\"/richtext.nsf/0/" + unid + "/Body/"), std::string::npos) << html;
    EXPECT_NE(html.find("</body></html>"), std::string::npos) << html;
    EXPECT_NE(FileText(data.file("log.txt")).find("a picture of Body was not written to"), std::string::npos);
    EXPECT_EQ(system(("bash '" + SourceDir() + "/scripts/check-html.sh' '" + folder + "'").c_str()), 0) << html;
}

// Every member of a zip file, one after another.
std::string ZipText(const std::string& path) {
    std::string all;
    unzFile zip = unzOpen(path.c_str());
    if (!zip) return all;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string data(info.uncompressed_size, '\0');
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        unzReadCurrentFile(zip, data.data(), unsigned(data.size()));
        unzCloseCurrentFile(zip);
        all += data;
    }
    unzClose(zip);
    return all;
}

// A page's numeric character references as UTF-8.
std::string Decoded(const std::string& page) {
    std::string out;
    for (size_t i = 0; i < page.size(); ++i) {
        const size_t end = page.find(';', i);
        if (page.compare(i, 2, "&#") != 0 || end == std::string::npos || end - i > 10) {
            out += page[i];
            continue;
        }
        const unsigned long c = strtoul(page.c_str() + i + 2, nullptr, 10);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        } else {
            out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                    char(0x80 | (c & 0x3F))};
        }
        i = end;
    }
    return out;
}

// A property string typed on the command line reaches the page or the book
// as typed: converted once from the locale's set, and once out again.
TEST(AdminExport, TypedPropertiesKeepTheirText) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    std::string listed;
    ASSERT_EQ(Admin({"--data", data.path(), "list", "richtext.nsf"}, &listed), 0);
    const size_t at = listed.find("Subject=Sample: links, images and attachments\n");
    ASSERT_NE(at, std::string::npos) << listed;
    const std::string unid = listed.substr(at - 34, 32);
    const std::string text = "Grüße € 東京 😀";
    const std::string folder = data.file("html/typed");
    std::filesystem::create_directories(folder);

    const struct {
        std::vector<std::string> args;
        std::string props;
        std::string read;  // the file that shows the text; a zip is read member by member
    } runs[] = {
        {{"export", "richtext.nsf", unid, "Body", "--html", folder + "/item.html"},
         "Preface='<p>" + text + "</p>'", folder + "/item.html"},
        {{"export-view", "richtext.nsf", "By Topic", "--html", folder + "/view.html"},
         "Preface='<p>" + text + "</p>'", folder + "/view_" + unid + ".html"},
        {{"export", "richtext.nsf", unid, "Body", "--epub", folder + "/item.epub"}, "dc:title='" + text + "'",
         folder + "/item.epub"},
        {{"export-view", "richtext.nsf", "By Topic", "--epub", folder + "/view.epub"}, "dc:title='" + text + "'",
         folder + "/view.epub"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0] + " " + run.args[3] + " " + run.props);
        std::vector<std::string> args = {"--data", data.path()};
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.insert(args.end(), {"--props", run.props});
        std::string printed;
        ASSERT_EQ(Admin(args, &printed), 0) << printed;
        const bool zip = run.read.size() > 5 && run.read.substr(run.read.size() - 5) == ".epub";
        const std::string read = zip ? ZipText(run.read) : Decoded(FileText(run.read));
        EXPECT_NE(read.find(text), std::string::npos) << read.substr(0, 3000);
    }
}

// A database path that names no file says so, whatever the command; a
// file that is there but is no database keeps the status's own words.
TEST(AdminExport, MissingDatabasesSaySo) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    std::ofstream(data.file("design.json")) << "{}";
    const std::string missing = "Grüße 東京.nsf";
    const std::vector<std::vector<std::string>> commands = {
        {"list", missing},
        {"dump", missing, "1"},
        {"acl", missing},
        {"acl-set", missing, "Anonymous", "reader"},
        {"richtext", missing, "1", "Body"},
        {"export", missing, "1", "Body", "--html", "page.html"},
        {"export", missing, "1", "Body", "--parts", "parts.eml"},
        {"export-view", missing, "By Topic", "--html", "view.html"},
        {"import-mime", missing, "new", data.file("design.json")},
        {"config-list", missing},
        {"config-db", "tolvoconfig.nsf", "*", missing, "--enable", "REST"},
        {"design", missing, data.file("design.json")},
        {"list", "richtext.nsf/" + missing},
    };
    for (const auto& words : commands) {
        SCOPED_TRACE(words[0]);
        std::vector<std::string> all = {AdminExe(), "--data", data.path()};
        all.insert(all.end(), words.begin(), words.end());
        ChildProcess admin(all, true);
        const std::string said = admin.Read();
        EXPECT_EQ(admin.Wait(), 1) << said;
        const std::string named = words[0] == "config-db" ? missing : words[1];
        EXPECT_NE(said.find("tolvo-admin: no database " + named + ": file not found\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("(1028)"), std::string::npos) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(data.file(missing)));
}

}  // namespace
}  // namespace tolvo::test
