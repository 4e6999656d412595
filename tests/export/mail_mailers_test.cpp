// Mail as other mailers write it: small messages the standard library's
// email package wrote (tests/export/mail/, made once by make_fixtures.py),
// read into notes by "tolvo-admin import-mime" and written out again by the
// exports, every output read by two mail parsers (mime_check.sh).
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "admin_fixture.h"
#include "mime_fixture.h"
#include "base/handles.h"
#include "session/dates.h"

namespace tolvo::test {
namespace {

std::string Fixture(const std::string& stem) { return SourceDir() + "/tests/export/mail/" + stem + ".eml"; }

class OtherMailers : public ::testing::Test {
protected:
    void SetUp() override {
        unids = Samples(data);
        std::filesystem::create_directories(data.file("import"));
    }

    // The fixture read into a new note of richtext.nsf: its UNID.
    std::string Import(const std::string& stem) {
        std::filesystem::copy_file(Fixture(stem), data.file("import/" + stem + ".eml"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", stem + ".eml"}, &printed), 0)
            << printed;
        const size_t into = printed.find(" into ");
        return into == std::string::npos ? "" : printed.substr(into + 6, 32);
    }

    // "tolvo-admin export" of the note's Body as `kind` (mime, parts, html,
    // epub) into tmp/<name>: the exit status; what it printed in *printed.
    int Export(const std::string& unid, const std::string& kind, const std::string& name, std::string* printed,
               std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--data", data.path(), "export", "richtext.nsf", unid, "Body",
                                         "--" + kind, data.file("tmp/" + name)};
        args.insert(args.end(), more.begin(), more.end());
        return Admin(args, printed, true);
    }

    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids;
};

// A plain-text message with attachments keeps them in the message made of
// its rich text, and a part sent as binary keeps its bytes (bare line feeds
// included) there and in its stored parts written out again; attachments
// named beyond ASCII are found again by their stored names.
TEST_F(OtherMailers, PlainMessagesKeepTheirAttachmentsByteForByte) {
    const struct {
        const char* stem;
        size_t attachments;
    } cases[] = {{"plain_pdf", 1}, {"binary", 1}, {"plain_named", 2}};
    for (const auto& c : cases) {
        const std::string stem = c.stem;
        SCOPED_TRACE(stem);
        const std::set<std::string> sent = Lines(Mail(Fixture(stem)), "attachment");
        ASSERT_EQ(sent.size(), c.attachments);
        const std::string unid = Import(stem);
        for (const char* kind : {"mime", "parts"}) {
            SCOPED_TRACE(kind);
            std::string printed;
            const std::string name = stem + "." + kind + ".eml";
            ASSERT_EQ(Export(unid, kind, name, &printed), 0) << printed;
            EXPECT_EQ(Lines(Mail(data.file("tmp/" + name)), "attachment"), sent);
        }
    }
}

// A message forwarded as an attachment (message/rfc822, no name) is kept
// as a file of the note, its bytes as sent, in the message made of the rich text.
// A forwarded message travels as a file; one named as a message file
// (.mht) travels as an attached message, unencoded as such a part must be,
// which both parsers read alike.
TEST_F(OtherMailers, ForwardedMessageTravelsAsAFile) {
    const struct {
        const char* stem;
        const char* attachment;
    } cases[] = {
        {"forwarded", "attachment file001.eml application/octet-stream b3c60aa29fdc181e8529054f09e96f9b"},
        {"forwarded_named", "attachment forwarded.mht message/rfc822 efd414a875485176a719dd00506ad44d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string unid = Import(c.stem);
        std::string printed;
        const std::string path = data.file("tmp/" + std::string(c.stem) + ".made.eml");
        ASSERT_EQ(Export(unid, "mime", std::string(c.stem) + ".made.eml", &printed), 0) << printed;
        EXPECT_EQ(Lines(Mail(path), "attachment"), std::set<std::string>{c.attachment});
    }
    const std::string made = LfText(data.file("tmp/forwarded_named.made.eml"));
    EXPECT_NE(made.find("Content-Type: message/rfc822; name=\"forwarded.mht\"\n"
                        "Content-Disposition: attachment; filename=\"forwarded.mht\"\n"
                        "Content-Transfer-Encoding: 8bit\n"),
              std::string::npos)
        << made;
    EXPECT_NE(made.find("\nWords of the forwarded message, Grüße € 東京 😀.\n"), std::string::npos) << made;
}

// Pictures rich text cannot hold (WebP, SVG, BMP) travel as attachments
// under their Content-ID, and the rest of the message is written: its GIF
// shown where the page names it, no cid: reference left without its part.
TEST_F(OtherMailers, UnconvertiblePicturesTravelAsAttachments) {
    const std::string sent = Mail(Fixture("pictures"));
    const std::string unid = Import("pictures");
    std::string printed;
    ASSERT_EQ(Export(unid, "mime", "pictures.eml", &printed), 0) << printed;
    const std::string path = data.file("tmp/pictures.eml");
    const std::string read = Mail(path, true);
    for (const std::string& line : Lines(sent, "inline")) {
        // "inline ID TYPE MD5"
        std::istringstream words(line.substr(7));
        std::string id, type, md5;
        words >> id >> type >> md5;
        if (type == "image/gif") {
            EXPECT_EQ(Count(read, " image/gif " + md5), 1u) << read;
            continue;
        }
        const std::string extension = type.substr(6, type.find('+') == std::string::npos ? std::string::npos
                                                                                          : type.find('+') - 6);
        EXPECT_TRUE(Lines(read, "attachment").count("attachment " + id + "." + extension + " " + type + " " + md5))
            << line << "\n" << read;
    }
    EXPECT_EQ(UncarriedIn(read, FileText(path)), std::vector<std::string>{});
    EXPECT_NE(HtmlPart(path).find("Four pictures"), std::string::npos);
    ASSERT_EQ(Export(unid, "html", "pictures.html", &printed), 0) << printed;
    ASSERT_EQ(Export(unid, "epub", "pictures.epub", &printed), 0) << printed;
}

// A picture sent as an attachment that the HTML also shows by its
// Content-ID: the picture is shown, its reference leads to a carried part.
TEST_F(OtherMailers, AttachedPictureTheHtmlShows) {
    const std::string unid = Import("cid_attached");
    const std::set<std::string> sent = Lines(Mail(Fixture("cid_attached")), "attachment");
    ASSERT_EQ(sent.size(), 1u);
    const std::string md5 = sent.begin()->substr(sent.begin()->rfind(' ') + 1);
    std::string printed;
    ASSERT_EQ(Export(unid, "mime", "cid.eml", &printed), 0) << printed;
    const std::string path = data.file("tmp/cid.eml");
    const std::string read = Mail(path, true);
    EXPECT_EQ(UncarriedIn(read, FileText(path)), std::vector<std::string>{});
    EXPECT_EQ(Count(read, "inline "), 1u) << read;
    EXPECT_NE(read.find(" image/png " + md5), std::string::npos) << read;
}

// The page text of HTML: tags dropped, entities decoded (by Python's html).
std::string PageWords(const std::string& html) {
    // A file of its own: the test programs' shards run side by side.
    std::string file = ::testing::TempDir() + "/page-words-XXXXXX";
    const int fd = mkstemp(file.data());
    if (fd < 0) return "";
    close(fd);
    std::ofstream(file, std::ios::binary) << html;
    const std::string command = "python3 -c 'import html,re,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
                                "print(\" \".join(html.unescape(re.sub(\"<[^>]*>\",\" \",t)).split()))' '" +
                                file + "'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char portion[4096];
    for (size_t n; pipe && (n = fread(portion, 1, sizeof portion, pipe)) > 0;) out.append(portion, n);
    if (pipe) pclose(pipe);
    unlink(file.c_str());
    return out;
}

// Text in national character sets reads as the same words in every export.
TEST_F(OtherMailers, NationalCharacterSets) {
    const struct {
        const char* stem;
        const char* words;
    } cases[] = {
        {"charset_shift_jis", "日本語のテキスト、東京の帳簿"},
        {"charset_euc_jp", "日本語のテキスト、大阪"},
        {"charset_iso_8859_2", "Zażółć gęślą jaźń"},
        {"charset_iso_8859_15", "Œuvre à 5 € pour Ÿves"},
        {"charset_koi8_r", "Привет, мир"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string unid = Import(c.stem);
        std::string printed;
        for (const char* kind : {"mime", "parts"}) {
            const std::string name = std::string(c.stem) + "." + kind + ".eml";
            ASSERT_EQ(Export(unid, kind, name, &printed), 0) << printed;
            EXPECT_NE(PageWords(HtmlPart(data.file("tmp/" + name))).find(c.words), std::string::npos)
                << kind << "\n" << FileText(data.file("tmp/" + name));
        }
        ASSERT_EQ(Export(unid, "html", std::string(c.stem) + ".html", &printed), 0) << printed;
        EXPECT_NE(PageWords(FileText(data.file("tmp/" + std::string(c.stem) + ".html"))).find(c.words),
                  std::string::npos);
        // the HTML part alone, now UTF-8, says so, whatever set it was sent in
        const std::string alone = std::string(c.stem) + ".only.html";
        ASSERT_EQ(Export(unid, "parts", alone, &printed, {"--html-only"}), 0) << printed;
        const std::string page = FileText(data.file("tmp/" + alone));
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << page;
        EXPECT_NE(PageWords(page).find(c.words), std::string::npos) << page;
    }
}

// Text alone in sets whose characters are byte pairs, one of them the byte
// of "<" (ISO-2022-JP writes the long vowel mark "!<"): the same words, and
// the markup characters of plain text read as text, in the page through
// REST, the message made of the rich text, the part written alone as HTML
// and the item's page.
TEST_F(OtherMailers, WordsInTwoByteCharacterSets) {
    const struct {
        const char* stem;
        const char* words;
    } cases[] = {
        {"charset_iso_2022_jp_plain", "日本語のメール、東京ー <b>&</b>"},
        {"charset_iso_2022_jp_compat", "日本語のメール、大阪ー <b>&</b>"},
        {"charset_iso_2022_jp_html", "日本語のメール、京都ー &"},
        {"charset_big5_plain", "中文郵件、臺北 <b>&</b>"},
        {"charset_gb2312_plain", "中文邮件、北京 <b>&</b>"},
        {"charset_gb18030_plain", "a€b 喆 c😀d Grüße <b>&</b>"},
        {"charset_euc_kr_plain", "한국어 메일, 서울 <b>&</b>"},
        {"charset_euc_kr_composed", "똠방각하, 꺠 서울 <b>&</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        const std::string unid = Import(stem);
        ChildProcess req({ReqExe(), "--data", data.path(), "--filter", FilterLibrary(), "-u", "admin:sample pw", "GET",
                          "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body?format=html"});
        ASSERT_TRUE(req.started());
        const std::string answer = req.Read();
        req.Wait();
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 500);
        EXPECT_NE(PageWords(answer.substr(answer.find("\r\n\r\n"))).find(c.words), std::string::npos) << answer;
        std::string printed;
        ASSERT_EQ(Export(unid, "mime", stem + ".eml", &printed), 0) << printed;
        EXPECT_NE(PageWords(HtmlPart(data.file("tmp/" + stem + ".eml"))).find(c.words), std::string::npos)
            << FileText(data.file("tmp/" + stem + ".eml"));
        for (const auto& [kind, name, more] :
             {std::tuple<const char*, std::string, std::vector<std::string>>{"parts", stem + ".only.html",
                                                                             {"--html-only"}},
              {"html", stem + ".html", {}}}) {
            ASSERT_EQ(Export(unid, kind, name, &printed, more), 0) << printed;
            EXPECT_NE(PageWords(FileText(data.file("tmp/" + name))).find(c.words), std::string::npos)
                << kind << "\n" << FileText(data.file("tmp/" + name));
        }
    }
}

// A meeting request's calendar, an alternative in UTF-8 beyond ASCII, comes
// back in the message made of the rich text and in its native copy as a
// file both of Python's policies read as the text that was sent: its
// charset and method said, its bytes (line ends too) as they came.
TEST_F(OtherMailers, CalendarAlternativeKeepsItsCharacterSet) {
    for (const char* stem : {"calendar_alternative", "calendar_compat"}) {
        SCOPED_TRACE(stem);
        const std::string unid = Import(stem);
        std::string printed;
        ASSERT_EQ(Export(unid, "mime", std::string(stem) + ".made.eml", &printed), 0) << printed;
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--native", "Copy"}, &printed,
                        true),
                  0)
            << printed;
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Copy", "--parts",
                         data.file("tmp/" + std::string(stem) + ".native.eml")},
                        &printed, true),
                  0)
            << printed;
        // the calendar's text as sent: "<policy> text/calendar - <text>"
        const std::string sent = BothPolicies(Fixture(stem));
        const size_t at = sent.find("default text/calendar - ");
        ASSERT_NE(at, std::string::npos) << sent;
        const std::string text = sent.substr(at + 24, sent.find('\n', at) - at - 24);
        ASSERT_NE(text.find("SUMMARY:Grüße Besprechung"), std::string::npos) << sent;
        for (const char* made : {".made.eml", ".native.eml"}) {
            const std::string path = data.file("tmp/" + std::string(stem) + made);
            // the method the message named, which a reader needs to take it for a request
            EXPECT_NE(FileText(path).find("Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\"; "
                                          "name=\"calendar001.ics\""),
                      std::string::npos)
                << made << "\n" << FileText(path);
            const std::string read = BothPolicies(path);
            for (const char* policy : {"default", "compat32"})
                EXPECT_EQ(Count(read, std::string(policy) + " text/calendar calendar001.ics " + text + "\n"), 1u)
                    << made << "\n" << read;
            Mail(path);
        }
    }
}

// The page of a message: one plain part shows its words (escaped, line by
// line); a frame that loads another server's page is a link to it, in the
// page and in the HTML part written alone.
TEST_F(OtherMailers, PagesOfPlainMessagesAndRemoteFrames) {
    std::string printed;
    const std::string plain = Import("plain_only");
    ASSERT_EQ(Export(plain, "html", "plain.html", &printed), 0) << printed;
    EXPECT_NE(PageWords(FileText(data.file("tmp/plain.html"))).find("Just words, Grüße."), std::string::npos)
        << FileText(data.file("tmp/plain.html"));
    ASSERT_EQ(Export(plain, "parts", "plain-only.html", &printed, {"--html-only"}), 0) << printed;
    EXPECT_NE(FileText(data.file("tmp/plain-only.html")).find("Just words, Grüße.<br>"), std::string::npos)
        << FileText(data.file("tmp/plain-only.html"));

    const std::string framed = Import("remote_frame");
    ASSERT_EQ(Export(framed, "html", "frame.html", &printed), 0) << printed;
    ASSERT_EQ(Export(framed, "parts", "frame-only.html", &printed, {"--html-only"}), 0) << printed;
    for (const char* name : {"tmp/frame.html", "tmp/frame-only.html"}) {
        const std::string page = FileText(data.file(name));
        EXPECT_EQ(page.find("<iframe"), std::string::npos) << page;
        EXPECT_NE(page.find("<a href=\"http://example.com/tracker.html\">"), std::string::npos) << page;
        EXPECT_NE(PageWords(page).find("Before the frame http://example.com/tracker.html After the frame"),
                  std::string::npos)
            << page;
    }
}

// The relative files a page names (img src, background urls) that are not
// beside it in its folder.
std::vector<std::string> MissingBeside(const std::string& page, const std::string& folder) {
    std::vector<std::string> missing;
    for (const char* open : {"src=\"", "url('"}) {
        for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
            const size_t from = at + strlen(open);
            const std::string name = page.substr(from, page.find_first_of("\"')", from) - from);
            if (name.find(':') != std::string::npos || name.empty()) continue;
            if (!std::filesystem::exists(folder + "/" + name)) missing.push_back(name);
        }
    }
    return missing;
}

// Pages of two messages written into one folder (named by BasePathname=,
// one beyond ASCII), their pictures sharing one Content-ID: each page shows
// its own picture, every file a page names is beside it (its pictures, the
// header's spacer), no cid: is left.
TEST_F(OtherMailers, PagesOfMessagesInOneFolder) {
    std::string printed;
    for (const char* where : {"tmp/pages", "tmp/Grüße"}) {
        SCOPED_TRACE(where);
        const std::string folder = data.file(where);
        std::filesystem::create_directories(folder);
        std::set<std::string> pictures;
        for (const char* stem : {"same_cid_1", "same_cid_2"}) {
            const std::string unid = Import(stem);
            const std::string name = std::string(stem) + ".html";
            ASSERT_EQ(Export(unid, "html", std::string(where).substr(4) + "/" + name, &printed,
                             {"--props", "BasePathname='" + folder + "/" + name + "'"}),
                      0)
                << printed;
            const std::string page = FileText(folder + "/" + name);
            EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
            EXPECT_EQ(MissingBeside(page, folder), std::vector<std::string>{}) << page;
            const size_t src = page.find("src=\"", page.rfind("Logo "));
            ASSERT_NE(src, std::string::npos) << page;
            const std::string file = page.substr(src + 5, page.find('"', src + 5) - src - 5);
            pictures.insert(FileText(folder + "/" + file));
        }
        // each page its own picture: a GIF and a PNG
        EXPECT_EQ(pictures.size(), 2u);
    }
}

// Pages written without BasePathname=: the message's pictures go beside
// the page itself, so no cid: is left and every file it names is there.
TEST_F(OtherMailers, PagesWithoutABasePathKeepTheirPictures) {
    std::string printed;
    for (const char* stem : {"cid_attached", "same_cid_1", "plain_pdf"}) {
        SCOPED_TRACE(stem);
        const std::string folder = data.file(std::string("tmp/") + stem);
        std::filesystem::create_directories(folder);
        const std::string unid = Import(stem);
        ASSERT_EQ(Export(unid, "html", std::string(stem) + "/page.html", &printed), 0) << printed;
        const std::string page = FileText(folder + "/page.html");
        EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
        EXPECT_EQ(MissingBeside(page, folder), std::vector<std::string>{}) << page;
    }
}

// The stored parts of an item that holds none (a rich-text item), or no
// HTML part: no empty file, exit 1 with the reason.
TEST_F(OtherMailers, NothingSelectedIsNoExport) {
    std::string printed;
    const std::string table = unids["Sample: A table"];
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(Export(table, "parts", "none.eml", &printed), 1) << printed;
    EXPECT_NE(printed.find("holds no MIME part"), std::string::npos) << printed;
    EXPECT_EQ(Export(table, "parts", "none.html", &printed, {"--html-only"}), 1) << printed;
    EXPECT_NE(printed.find("holds no HTML part"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(data.file("tmp/none.eml")));
    EXPECT_FALSE(std::filesystem::exists(data.file("tmp/none.html")));
}

// An imported message is a mail note: its form, its sender in From and its
// Date as the time it was posted.
TEST_F(OtherMailers, ImportedMessageIsAMailNote) {
    const std::string unid = Import("plain_pdf");
    PrintedNote opened;
    ASSERT_TRUE(OpenPrintedNote("richtext.nsf", unid, &opened));
    const NOTEHANDLE note = opened.note.get();
    char text[128] = "";
    NSFItemGetText(note, "Form", text, sizeof text);
    EXPECT_STREQ(text, "Memo");
    NSFItemGetText(note, "From", text, sizeof text);
    EXPECT_STREQ(text, "Ann Example <ann@example.org>");
    NSFItemGetText(note, "Principal", text, sizeof text);
    EXPECT_STREQ(text, "Ann Example <ann@example.org>");
    TIMEDATE posted{}, expected{};
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "PostedDate", 10, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_TIME);
    ASSERT_EQ(length, 2 + sizeof posted);
    {
        LockedValue locked(value);
        memcpy(&posted, locked.as<BYTE>() + 2, sizeof posted);
    }
    ASSERT_TRUE(ConvertISODateToTIMEDATE(&expected, "2026-12-03T08:30:00Z", 0));
    EXPECT_EQ(TimeDateDifference(&posted, &expected), 0);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A message's parts stored again under another name: the copy is written,
// the stored message itself stays as it came.
TEST_F(OtherMailers, NativeCopyLeavesTheMessage) {
    const std::string unid = Import("plain_pdf");
    std::string printed;
    ASSERT_EQ(Export(unid, "parts", "before.eml", &printed), 0) << printed;
    const std::string before = Mail(data.file("tmp/before.eml"));
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--native", "Copy2"}, &printed, true),
              0)
        << printed;
    ASSERT_EQ(Export(unid, "parts", "after.eml", &printed), 0) << printed;
    EXPECT_EQ(Mail(data.file("tmp/after.eml")), before);
    EXPECT_EQ(FileText(data.file("tmp/after.eml")), FileText(data.file("tmp/before.eml")));
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Copy2", "--parts",
                     data.file("tmp/copy.eml")},
                    &printed, true),
              0)
        << printed;
    EXPECT_EQ(Lines(Mail(data.file("tmp/copy.eml")), "attachment"), Lines(before, "attachment"));
}

// The address headers of an imported message are lists of addresses, a
// comma inside a quoted name or an encoded word kept within its address.
TEST_F(OtherMailers, ImportedAddressesAreLists) {
    std::ofstream(data.file("import/lists.eml"), std::ios::binary)
        << "From: Ann Example <ann@example.org>\r\n"
           "To: \"Doe, Jane\" <jane@example.org>, bob@example.org,\r\n"
           "\t=?utf-8?q?Gr=C3=BC=C3=9Fe=2C_Team?= <team@example.org>\r\n"
           "Cc: carl@example.org\r\n"
           "Subject: Lists\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nWords.\r\n";
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "lists.eml"}, &printed), 0)
        << printed;
    const std::string unid = printed.substr(printed.find(" into ") + 6, 32);
    PrintedNote opened;
    ASSERT_TRUE(OpenPrintedNote("richtext.nsf", unid, &opened));
    const NOTEHANDLE note = opened.note.get();
    const struct {
        const char* item;
        std::vector<std::string> entries;
    } cases[] = {
        {"SendTo", {"\"Doe, Jane\" <jane@example.org>", "bob@example.org", "Grüße, Team <team@example.org>"}},
        {"CopyTo", {"carl@example.org"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note, c.item, (WORD)strlen(c.item), &item, &type, &value, &length), NOERROR);
        EXPECT_EQ(type, TYPE_TEXT_LIST);
        std::vector<std::string> entries;
        for (WORD i = 0; i < NSFItemGetTextListEntries(note, c.item); ++i) {
            char text[256] = "";
            const WORD n = NSFItemGetTextListEntry(note, c.item, i, text, sizeof text - 1);
            entries.push_back(TextFromLMBCS(std::string(text, n)));
        }
        EXPECT_EQ(entries, c.entries);
    }
}

// An HTML part in KOI8-R sent as base64 whose picture is written beside
// its page: the part printed again with its new reference reads as the
// same words.
TEST_F(OtherMailers, PartPrintedAgainKeepsItsWords) {
    std::ofstream(data.file("import/koi8.eml"), std::ios::binary)
        << "From: Ann Example <ann@example.org>\r\nSubject: KOI8\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/html; charset=\"koi8-r\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "PGh0bWw+PGJvZHk+PHA+8NLJ18XULCDNydI8L3A+PHA+PGltZyBzcmM9ImNpZDpwaWNAZXhhbXBs\r\n"
           "ZS5vcmciIGFsdD0icGljIj48L3A+PC9ib2R5PjwvaHRtbD4K\r\n"
           "--b1\r\nContent-Type: image/gif\r\nContent-ID: <pic@example.org>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\r\n--b1--\r\n";
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "koi8.eml"}, &printed), 0)
        << printed;
    const std::string unid = printed.substr(printed.find(" into ") + 6, 32);
    const std::string folder = data.file("tmp/koi8");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(Export(unid, "html", "koi8/page.html", &printed, {"--props", "BasePathname='" + folder + "/page.html'"}),
              0)
        << printed;
    const std::string page = FileText(folder + "/page.html");
    EXPECT_NE(PageWords(page).find("Привет, мир"), std::string::npos) << page;
    EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
}

// A message file that is not there: the refusal says why in words.
TEST_F(OtherMailers, RefusalsSayWhy) {
    std::string printed;
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", data.file("import/gone.eml")},
                    &printed, true),
              1);
    EXPECT_NE(printed.find("The file cannot be opened for reading (275)"), std::string::npos) << printed;
}

// A file that holds nothing to import is refused with the reason in words,
// in the tool's answer and in the log.
TEST_F(OtherMailers, NothingToImportSaysWhy) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {{"", "the file is empty"},
                 {"\n\n  \r\n", "the file holds only blank lines"},
                 {"just words\nand no header\n", "it does not begin with a message's header fields"},
                 {"Subject: s\nContent-Type: multipart/mixed\n\nbody\n", "its multipart content type names no boundary"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::ofstream(data.file("import/nothing.eml"), std::ios::binary | std::ios::trunc) << c.text;
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "nothing.eml"}, &printed, true),
                  1);
        EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
        // the log's line (the tool shows it) names no status it has no text for
        EXPECT_NE(printed.find(std::string("is not imported: ") + c.reason), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Unknown error"), std::string::npos) << printed;
        // nothing to import, said as such, and no word of a broken record structure
        EXPECT_NE(printed.find(std::string("cannot import nothing.eml: ") + c.reason + ": Nothing to import"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("(259)"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("record structure"), std::string::npos) << printed;
    }
}

}  // namespace
}  // namespace tolvo::test
