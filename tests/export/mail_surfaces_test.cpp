// Imported mail through the running server: messages in the header shapes
// other mailers write, and hostile ones (tests/export/mail/make_shapes.py,
// made at test time), read into notes by "tolvo-admin import-mime" and then
// read through REST (the document as strict JSON, its page, every file and
// picture the page names) and JSON-RPC, patched, and written out again as
// their stored parts for both mail parsers.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "admin_fixture.h"
#include "json_strict.h"
#include "kept_host.h"
#include "mime_fixture.h"

namespace tolvo::test {
namespace {

const std::string kPdf = "%PDF-1.4\n%%EOF\n";

int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? atoi(answer.c_str() + 9) : 0;
}

std::string BodyOf(const std::string& answer) {
    const size_t blank = answer.find("\r\n\r\n");
    return blank == std::string::npos ? "" : answer.substr(blank + 4);
}

// The page without its title (a patched Subject is the page's title).
std::string Untitled(const std::string& page) {
    return std::regex_replace(page, std::regex("<title>[^<]*</title>"), "");
}

// The server's own addresses a page names: its files and pictures.
std::set<std::string> Named(const std::string& page) {
    std::set<std::string> named;
    static const std::regex link("(?:src|href)=\"(/[^\"]*(?:\\$FILE|OpenElement)[^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
        named.insert(std::regex_replace(it->str(1), std::regex("&amp;"), "&"));
    return named;
}

// A page's characters as UTF-8: its character references read, a no-break
// space as a blank (pages are written in Latin-1 and name the rest).
std::string Characters(const std::string& page) {
    static const std::map<std::string, unsigned> named = {
        {"uuml", 0xFC}, {"szlig", 0xDF}, {"euro", 0x20AC}, {"nbsp", 0x20}, {"amp", '&'}};
    std::string out;
    for (size_t i = 0; i < page.size(); ++i) {
        const size_t end = page[i] == '&' ? page.find(';', i) : std::string::npos;
        unsigned code = 0;
        if (end != std::string::npos && end - i < 12) {
            const std::string name = page.substr(i + 1, end - i - 1);
            if (name.size() > 1 && name[0] == '#')
                code = (unsigned)strtoul(name.c_str() + 1, nullptr, 10);
            else if (named.count(name))
                code = named.at(name);
        }
        if (!code) {
            out += page[i];
            continue;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        i = end;
    }
    return out;
}

class MailSurfaces : public ::testing::Test {
protected:
    void SetUp() override {
        unids = Samples(data);
        std::filesystem::create_directories(data.file("import"));
        FILE* make = popen(("python3 '" + SourceDir() + "/tests/export/mail/make_shapes.py' '" +
                            data.file("import") + "'")
                               .c_str(),
                           "r");
        ASSERT_TRUE(make);
        char portion[1024];
        while (fread(portion, 1, sizeof portion, make) > 0) {
        }
        ASSERT_EQ(pclose(make), 0);
        host = std::make_unique<KeptHost>(data.path(), "admin:sample pw");
    }

    std::string Import(const std::string& stem) {
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", stem + ".eml"}, &printed, true),
                  0)
            << printed;
        const size_t into = printed.find(" into ");
        return into == std::string::npos ? "" : printed.substr(into + 6, 32);
    }

    std::string Document(const std::string& unid) { return "/richtext.nsf/api/tolvo/documents/" + unid; }

    // The document's JSON, read strictly; null (and a failure) otherwise.
    cJSON* ReadDocument(const std::string& unid) {
        const std::string answer = host->Request("GET", Document(unid));
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 500);
        std::string duplicate;
        cJSON* doc = ParseJSONStrictly(BodyOf(answer), &duplicate);
        EXPECT_TRUE(doc) << duplicate << "\n" << answer.substr(0, 500);
        return doc;
    }

    std::string Page(const std::string& unid, const std::string& item = "Body") {
        const std::string answer = host->Request("GET", Document(unid) + "/rtitems/" + item + "?format=html");
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 500);
        return BodyOf(answer);
    }

    // Every file and picture the page names, fetched: address -> bytes.
    std::map<std::string, std::string> Fetched(const std::string& page) {
        std::map<std::string, std::string> fetched;
        for (const std::string& address : Named(page)) {
            const std::string answer = host->Request("GET", address);
            EXPECT_EQ(StatusOf(answer), 200) << address;
            fetched[address] = BodyOf(answer);
        }
        return fetched;
    }

    // One JSON-RPC call on the Body, nothing saved: the answer's object.
    cJSON* Call(const std::string& unid, const std::string& method, int* status) {
        const std::string answer =
            host->Request("POST", Document(unid) + "/rtitems/Body/rpc?save=no",
                          R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{}})");
        *status = StatusOf(answer);
        std::string duplicate;
        cJSON* reply = ParseJSONStrictly(BodyOf(answer), &duplicate);
        EXPECT_TRUE(reply) << method << " " << duplicate << "\n" << answer.substr(0, 500);
        return reply;
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<KeptHost> host;
    std::map<std::string, std::string> unids;
};

std::string Text(const cJSON* object, const char* name) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) ? member->valuestring : "";
}

// A multipart level opened by "Content-Type:" with no blank, or a tab,
// after the colon is a level like any other: its HTML is the page, its
// file is served, and its parts come back as they went.
TEST_F(MailSurfaces, NestedLevelsHoweverTheirTypeIsSpaced) {
    for (const char* stem : {"nested_blank", "nested_none", "nested_tab"}) {
        SCOPED_TRACE(stem);
        const std::string unid = Import(stem);
        ASSERT_EQ(unid.size(), 32u);
        cJSON* doc = ReadDocument(unid);
        EXPECT_EQ(Text(doc, "Subject"), "Grüße € 東京 😀");
        EXPECT_EQ(Text(doc, "Principal"), "Grüße &lt;ann@example.org&gt;");
        cJSON_Delete(doc);
        const std::string page = Page(unid);
        EXPECT_NE(page.find("html words Gr"), std::string::npos) << page;
        std::set<std::string> files;
        for (const auto& [address, bytes] : Fetched(page))
            if (address.find("/$FILE/x.pdf") != std::string::npos && address.find(".icon.gif") == std::string::npos)
                files.insert(bytes);
        EXPECT_EQ(files, std::set<std::string>{kPdf}) << page;
        int status = 0;
        cJSON* text = Call(unid, "rtc.getText", &status);
        EXPECT_NE(Text(text, "result").find("html words"), std::string::npos) << cJSON_PrintUnformatted(text);
        cJSON_Delete(text);
        std::string printed;
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--parts",
                         data.file(std::string("tmp/") + stem + ".parts.eml")},
                        &printed, true),
                  0)
            << printed;
        const std::string sent = Mail(data.file(std::string("import/") + stem + ".eml"));
        const std::string back = Mail(data.file(std::string("tmp/") + stem + ".parts.eml"));
        EXPECT_EQ(Lines(back, "tree"), Lines(sent, "tree"));
        EXPECT_EQ(Lines(back, "attachment"), Lines(sent, "attachment"));
        EXPECT_EQ(Lines(back, "html"), Lines(sent, "html"));
    }
}

// Files sent without a Content-Disposition (a named document, an unnamed
// stream) are the message's attachments: served from its page and carried
// by the message made of its rich text.
TEST_F(MailSurfaces, FilesWithoutADispositionAreAttached) {
    const std::string unid = Import("undisposed");
    ASSERT_EQ(unid.size(), 32u);
    const std::string page = Page(unid);
    EXPECT_NE(page.find("files without a disposition"), std::string::npos) << page;
    std::map<std::string, std::string> files;
    for (const auto& [address, bytes] : Fetched(page))
        if (address.find("/$FILE/") != std::string::npos && address.find(".icon.gif") == std::string::npos)
            files[address.substr(address.rfind('/') + 1)] = bytes;
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"file001", kPdf}, {"nd.pdf", kPdf}})) << page;
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--mime",
                     data.file("tmp/undisposed.made.eml")},
                    &printed, true),
              0)
        << printed;
    const std::string md5 = "f62b27e45a1dfb140c91a291ab586d3e";  // of kPdf
    EXPECT_EQ(Lines(Mail(data.file("tmp/undisposed.made.eml")), "attachment"),
              (std::set<std::string>{"attachment file001 application/octet-stream " + md5,
                                     "attachment nd.pdf application/pdf " + md5}));
}

// Two files sent under one name are both kept: the second as a numbered
// copy, each served with its own bytes and carried by the message made of
// the rich text.
TEST_F(MailSurfaces, FilesOfOneNameAreBothKept) {
    const std::string unid = Import("same_name");
    ASSERT_EQ(unid.size(), 32u);
    std::map<std::string, std::string> files;
    for (const auto& [address, bytes] : Fetched(Page(unid)))
        if (address.find("/$FILE/") != std::string::npos && address.find(".icon.gif") == std::string::npos)
            files[address.substr(address.rfind('/') + 1)] = bytes;
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"a.bin", "first file\n"},
                                                         {"a.001.bin", "second file, other bytes\n"}}));
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--mime",
                     data.file("tmp/same_name.made.eml")},
                    &printed, true),
              0)
        << printed;
    std::set<std::string> md5s;
    for (const std::string& line : Lines(Mail(data.file("import/same_name.eml")), "attachment"))
        md5s.insert(line.substr(line.rfind(' ') + 1));
    std::set<std::string> made;
    for (const std::string& line : Lines(Mail(data.file("tmp/same_name.made.eml")), "attachment"))
        made.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(md5s.size(), 2u);
    EXPECT_EQ(made, md5s);
}

// A body the MIME writer stored in the note holds its files in the note's
// own attachments, and so does a message whose native copy was stored (the
// note keeps the files its reading made): reading either makes no numbered
// copy of a file, and its page serves it under its own name.
TEST_F(MailSurfaces, StoredMimeMakesNoNumberedCopies) {
    const struct {
        std::string unid;
        const char* item; // stored as the native copy "Copy"
        const char* page; // the item whose page is read
        const char* file; // one of its files, "" when not checked
    } cases[] = {
        {unids["Sample: mail"], "Body", "Copy", ""},
        {Import("nested_blank"), "Body", "Body", "x.pdf"},
        {Import("nested_blank"), "Body", "Copy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.unid);
        ASSERT_EQ(c.unid.size(), 32u);
        std::string printed;
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", c.unid, c.item, "--native", "Copy"},
                        &printed, true),
                  0)
            << printed;
        const std::map<std::string, std::string> fetched = Fetched(Page(c.unid, c.page));
        for (const auto& [address, bytes] : fetched) EXPECT_EQ(address.find(".001."), std::string::npos) << address;
        if (!*c.file) continue;
        size_t served = 0;
        for (const auto& [address, bytes] : fetched)
            if (address.size() > strlen(c.file) && address.compare(address.size() - strlen(c.file), std::string::npos, c.file) == 0) {
                EXPECT_EQ(bytes, kPdf) << address;
                served++;
            }
        EXPECT_EQ(served, 1u);
    }
}

// Pages written into one folder keep every file of their messages beside
// them: a second file of a name that is there (two files a message sends
// under one name, the files of a second page) as a numbered copy, each with
// its own bytes. A file that cannot be written fails the export: exit 1,
// what to do in the words, and no page left naming it.
TEST_F(MailSurfaces, PagesWriteEveryFileBesideThem) {
    const std::string folder = data.file("tmp/pages");
    std::filesystem::create_directories(folder);
    const std::string unid = Import("same_name");
    std::string printed;
    for (const char* page : {"one.html", "two.html"})
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", folder + "/" + page},
                        &printed, true),
                  0)
            << printed;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("a.", 0) == 0)
            files[entry.path().filename().string()] = FileText(entry.path().string());
    const std::string first = "first file\n", second = "second file, other bytes\n";
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"a.bin", first}, {"a.001.bin", second}, {"a.002.bin", first}, {"a.003.bin", second}}));

    const std::string longer = Import("same_long_name");
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", longer, "Body", "--html", folder + "/long.html"},
                    &printed, true),
              1)
        << printed;
    EXPECT_NE(printed.find("not written"), std::string::npos) << printed;
    EXPECT_NE(printed.find("write into an empty folder"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(folder + "/long.html"));
}

// Each cid: the HTML of a message file names, with the type and MD5 of the
// part of that Content-ID ("missing" for none), as Python's email reads it.
std::set<std::string> NamedPictures(const std::string& path) {
    const std::string script =
        "import email,hashlib,re,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "parts={(p.get('Content-ID') or '').strip('<>'):p for p in m.walk()}\n"
        "for p in m.walk():\n"
        "  if p.get_content_type()=='text/html':\n"
        "    for c in re.findall(r'cid:([^\"\\')\\s>]+)',p.get_payload(decode=True).decode('utf-8','replace')):\n"
        "      q=parts.get(c)\n"
        "      print(q.get_content_type()+' '+hashlib.md5(q.get_payload(decode=True) or b'').hexdigest() if q else 'missing '+c)\n";
    std::string out;
    const std::string command = "python3 - '" + path + "' 2>&1 <<'EOF'\n" + script + "EOF\n";
    FILE* run = popen(command.c_str(), "r");
    char portion[1024];
    for (size_t n; run && (n = fread(portion, 1, sizeof portion, run)) > 0;) out.append(portion, n);
    EXPECT_EQ(run ? pclose(run) : -1, 0) << out;
    std::set<std::string> lines;
    std::istringstream read(out);
    for (std::string line; std::getline(read, line);) lines.insert(line);
    return lines;
}

// The MD5 of a file's bytes as Python's hashlib gives it; "" without a file.
std::string FileMd5(const std::string& path) {
    const std::string command = "python3 -c 'import hashlib,sys;print(hashlib.md5(open(sys.argv[1],\"rb\").read()).hexdigest())' '" +
                                path + "' 2>/dev/null";
    FILE* run = popen(command.c_str(), "r");
    char line[64] = "";
    if (run && !fgets(line, sizeof line, run)) line[0] = 0;
    if (run) pclose(run);
    return std::string(line, strcspn(line, "\n"));
}

// A picture a message sends for a table cell's background is kept with the
// note: the message made of the rich text, and its native copy, carry it
// under the cid: its HTML names, with the bytes and type that were sent.
TEST_F(MailSurfaces, CellBackgroundPictureIsKept) {
    const std::string unid = Import("cell_background");
    ASSERT_EQ(unid.size(), 32u);
    const std::set<std::string> sent = NamedPictures(data.file("import/cell_background.eml"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.begin()->rfind("image/png ", 0), 0u) << *sent.begin();
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--mime",
                     data.file("tmp/cell_background.made.eml")},
                    &printed, true),
              0)
        << printed;
    EXPECT_EQ(NamedPictures(data.file("tmp/cell_background.made.eml")), sent);
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--native", "Copy"}, &printed,
                    true),
              0)
        << printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Copy", "--mime",
                     data.file("tmp/cell_background.native.eml")},
                    &printed, true),
              0)
        << printed;
    EXPECT_EQ(NamedPictures(data.file("tmp/cell_background.native.eml")), sent);
}

// The pictures of a message's cell backgrounds, named by a background
// attribute and by a style, as a page written by "export --html": each is
// named relative to the page and written beside it with the bytes sent (a
// folder's path would name this machine's data directory, with no file);
// and as the server's page of the document.
TEST_F(MailSurfaces, CellBackgroundPicturesWhereThePageNamesThem) {
    const std::string unid = Import("cell_backgrounds");
    ASSERT_EQ(unid.size(), 32u);
    std::set<std::string> sent;
    for (const std::string& line : NamedPictures(data.file("import/cell_backgrounds.eml")))
        sent.insert(line.substr(line.find(' ') + 1));
    ASSERT_EQ(sent.size(), 2u);
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", "backgrounds.html"},
                    &printed, true),
              0)
        << printed;
    std::ifstream read(data.file("tmp/backgrounds.html"), std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    static const std::regex named("(?:background=\"|url\\()([^\")]*)");
    std::set<std::string> written;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string name = it->str(1);
        EXPECT_TRUE(name.find('/') == std::string::npos && name.rfind("cid:", 0) != 0) << name;
        const std::string digest = FileMd5(data.file("tmp/" + name));
        EXPECT_FALSE(digest.empty()) << name << " is not beside the page";
        written.insert(digest);
    }
    EXPECT_EQ(written, sent) << page.substr(page.find("<table border"), 600);

    // The page the server hands out names each picture where the server
    // answers with it (not a bare name below the page's own address).
    const std::string served = BodyOf(host->Request("GET", Document(unid) + "?format=html"));
    static const std::regex named_here("background=\"([^\"]*)\"");
    std::set<std::string> answered;
    for (auto it = std::sregex_iterator(served.begin(), served.end(), named_here); it != std::sregex_iterator(); ++it) {
        const std::string url = std::regex_replace(it->str(1), std::regex("&amp;"), "&");
        const std::string answer = host->Request("GET", url);
        EXPECT_EQ(StatusOf(answer), 200) << url;
        std::ofstream(data.file("tmp/served.png"), std::ios::binary) << BodyOf(answer);
        answered.insert(FileMd5(data.file("tmp/served.png")));
    }
    EXPECT_EQ(answered.size(), 1u) << served;  // the style's picture; a background attribute is not read in
    for (const std::string& digest : answered) EXPECT_EQ(sent.count(digest), 1u) << served;
}

// The message's pictures written twice into one folder by "export --html",
// as two exports of one note (or of replicas, which share its UNID) do: the
// second export writes its pictures as numbered copies beside the first's,
// never over them nor naming them, and its page names exactly the files it
// wrote. Between the two, the first export's pictures are changed, as a
// replica's other pictures would have left them.
TEST_F(MailSurfaces, CellBackgroundPicturesOfASecondExportAreItsOwn) {
    const std::string unid = Import("cell_backgrounds");
    ASSERT_EQ(unid.size(), 32u);
    std::set<std::string> sent;
    for (const std::string& line : NamedPictures(data.file("import/cell_backgrounds.eml")))
        sent.insert(line.substr(line.find(' ') + 1));
    ASSERT_EQ(sent.size(), 2u);
    // The pictures a page names, in the page's order.
    auto namedBy = [&](const std::string& page) {
        std::ifstream read(data.file("tmp/" + page), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
        static const std::regex named("(?:background=\"|url\\()([^\")]*)");
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it)
            names.push_back(it->str(1));
        return names;
    };
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", "first.html"},
                    &printed, true),
              0)
        << printed;
    const std::vector<std::string> first = namedBy("first.html");
    ASSERT_EQ(first.size(), 2u);
    for (const std::string& name : first) std::ofstream(data.file("tmp/" + name), std::ios::binary) << "other";
    const std::string other = FileMd5(data.file("tmp/" + first[0]));

    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", "second.html"},
                    &printed, true),
              0)
        << printed;
    const std::vector<std::string> second = namedBy("second.html");
    ASSERT_EQ(second.size(), 2u);
    std::set<std::string> written;
    for (size_t i = 0; i < second.size(); i++) {
        EXPECT_NE(second[i], first[i]) << "the second page names the first export's file";
        // "x.png" again as "x.001.png", as the export numbers its other files
        const size_t dot = first[i].rfind('.');
        EXPECT_EQ(second[i], first[i].substr(0, dot) + ".001" + first[i].substr(dot));
        EXPECT_EQ(FileMd5(data.file("tmp/" + first[i])), other) << first[i] << " was written over";
        written.insert(FileMd5(data.file("tmp/" + second[i])));
    }
    EXPECT_EQ(written, sent);
}

// The book "export --epub" makes of a message whose cell background is a
// picture it sent: every picture the body page names is in the book's
// manifest with its media type, and the zip holds the bytes sent at the
// path the page names (the picture is the note's file, not an image
// resource of the database).
TEST_F(MailSurfaces, CellBackgroundPicturesInTheBook) {
    const std::string unid = Import("cell_backgrounds");
    ASSERT_EQ(unid.size(), 32u);
    const std::set<std::string> sent = NamedPictures(data.file("import/cell_backgrounds.eml"));
    ASSERT_EQ(sent.size(), 2u);
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--epub", "backgrounds.epub"},
                    &printed, true),
              0)
        << printed;
    // One line per picture the body page names: the manifest's media type
    // ("unlisted") and the MD5 of the entry's bytes ("missing").
    const std::string script =
        "import hashlib,posixpath,re,sys,urllib.parse,zipfile,xml.etree.ElementTree as ET\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "ns='{http://www.idpf.org/2007/opf}'\n"
        "items={urllib.parse.unquote(i.get('href')):i for i in ET.fromstring(z.read('content.opf')).iter(ns+'item')}\n"
        "page=items[[i for i in items if items[i].get('id')=='html1'][0]].get('href')\n"
        "for ref in re.findall(r'url\\(([^)]*)\\)',z.read(page).decode()):\n"
        "  name=urllib.parse.unquote(ref)\n"
        "  item=items.get(name)\n"
        "  there=name in z.namelist()\n"
        "  print((item.get('media-type') if item is not None else 'unlisted')+' '+"
        "(hashlib.md5(z.read(name)).hexdigest() if there else 'missing '+name))\n";
    std::string out;
    const std::string command =
        "python3 - '" + data.file("tmp/backgrounds.epub") + "' 2>&1 <<'EOF'\n" + script + "EOF\n";
    FILE* run = popen(command.c_str(), "r");
    char chunk[1024];
    for (size_t n; run && (n = fread(chunk, 1, sizeof chunk, run)) > 0;) out.append(chunk, n);
    ASSERT_EQ(run ? pclose(run) : -1, 0) << out;
    std::set<std::string> booked;
    std::istringstream read(out);
    for (std::string line; std::getline(read, line);) booked.insert(line);
    EXPECT_EQ(booked.size(), 1u) << out;  // the style's picture; a background attribute is not read in
    for (const std::string& line : booked) EXPECT_EQ(sent.count(line), 1u) << out;
}

// A subject and a file name in ISO-2022-JP written with an escape sequence
// per character, as some mailers write them: the page is titled with the
// subject's words and serves the file under its name.
TEST_F(MailSurfaces, JisNamesWithAnEscapePerCharacter) {
    const std::string unid = Import("jis_names");
    ASSERT_EQ(unid.size(), 32u);
    const std::string page = Page(unid);
    EXPECT_NE(page.find("<title>&#26085;&#26412;&#35486;</title>"), std::string::npos) << page.substr(0, 600);
    const std::string name = "/$FILE/%E5%A0%B1%E5%91%8A%E6%9B%B8.pdf";
    size_t served = 0;
    for (const auto& [address, bytes] : Fetched(page))
        if (address.size() > name.size() && address.compare(address.size() - name.size(), name.size(), name) == 0) {
            EXPECT_EQ(bytes, kPdf);
            served++;
        }
    EXPECT_EQ(served, 1u) << page;
}

// HTML declared us-ascii names its other characters by entities: they are
// read as those characters, in an imported message and in a body the MIME
// writer stored (which declares its HTML so).
TEST_F(MailSurfaces, AsciiHtmlKeepsItsEntitiesCharacters) {
    const std::string imported = Import("ascii_html");
    ASSERT_EQ(imported.size(), 32u);
    int status = 0;
    cJSON* text = Call(imported, "rtc.getText", &status);
    EXPECT_EQ(Text(text, "result"), "Grüße € 東京");
    cJSON_Delete(text);
    const std::string unid = unids["Sample: mail"];
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--native", "MailBody"}, &printed,
                    true),
              0)
        << printed;
    const std::string answer = host->Request("POST", Document(unid) + "/rtitems/MailBody/rpc?save=no",
                                             R"({"jsonrpc":"2.0","id":7,"method":"rtc.getText","params":{}})");
    cJSON* stored = ParseJSONStrictly(BodyOf(answer));
    EXPECT_EQ(Text(stored, "result").rfind("Grüße € from the mail sample.", 0), 0u) << answer;
    cJSON_Delete(stored);
}

// Every text part of a mixed level is the message's words, in its order:
// the second part is on the page, in the words JSON-RPC reads, and in the
// HTML and the message written from the rich text.
TEST_F(MailSurfaces, EveryTextPartOfAMixedLevelIsKept) {
    struct Case {
        const char *stem, *first, *second;
    };
    const Case cases[] = {{"two_texts", "first part Grüße", "second part € 東京"},
                          {"two_charsets", "first part 日本語のテキスト、東京", "second part Привет, мир"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string unid = Import(c.stem);
        ASSERT_EQ(unid.size(), 32u);
        const std::string page = Page(unid);
        EXPECT_NE(page.find("first part"), std::string::npos) << page;
        EXPECT_NE(page.find("second part"), std::string::npos) << page;
        EXPECT_LT(page.find("first part"), page.find("second part")) << page;
        int status = 0;
        cJSON* text = Call(unid, "rtc.getText", &status);
        const std::string words = Text(text, "result");
        cJSON_Delete(text);
        EXPECT_NE(words.find(c.first), std::string::npos) << words;
        EXPECT_NE(words.find(c.second), std::string::npos) << words;
        EXPECT_LT(words.find(c.first), words.find(c.second)) << words;
        std::string printed;
        const std::string html = data.file(std::string("tmp/") + c.stem + ".html");
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--html", html}, &printed, true),
                  0)
            << printed;
        EXPECT_NE(FileText(html).find("second part"), std::string::npos) << FileText(html);
        const std::string made = data.file(std::string("tmp/") + c.stem + ".eml");
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--mime", made}, &printed, true),
                  0)
            << printed;
        const std::string read = MailEach({made})[0];
        EXPECT_NE(read.find("second part"), std::string::npos) << read;
    }
}

// The document's page is drawn through the Memo form: its MIME Body shows
// the message's words decoded, as the item's own page does, whatever the
// transfer encoding and character set, and the stored note stays MIME.
TEST_F(MailSurfaces, DocumentPageThroughTheFormDecodesTheBody) {
    struct Case {
        const char *stem, *words, *raw;
    };
    const Case cases[] = {{"base64_html", "Grüße € 東京 😀", "PHA+PGI+"},
                          {"utf8_plain", "Grüße € 東京 😀", "├"},
                          {"jis_plain", "日本語の行、東京", "\x1b$B"},
                          {"two_texts", "second part € 東京", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string unid = Import(c.stem);
        ASSERT_EQ(unid.size(), 32u);
        for (const char* format : {"html", "xhtml"}) {
            SCOPED_TRACE(format);
            const std::string answer = host->Request("GET", Document(unid) + "?format=" + format);
            ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 500);
            const std::string page = Characters(BodyOf(answer));
            EXPECT_NE(page.find(c.words), std::string::npos) << page;
            if (*c.raw) {
                EXPECT_EQ(page.find(c.raw), std::string::npos) << page;
            }
        }
        cJSON_Delete(ReadDocument(unid));
    }
    // a read never writes: the stored Body is still the message's parts
    std::string printed;
    const std::string unid = Import("base64_html");
    ASSERT_EQ(host->Request("GET", Document(unid) + "?format=html").rfind("HTTP/1.1 200", 0), 0u);
    const std::string parts = data.file("tmp/base64_html.parts.eml");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--parts", parts}, &printed, true),
              0)
        << printed;
    EXPECT_NE(FileText(parts).find("PHA+PGI+"), std::string::npos) << FileText(parts);
}

// Hostile messages are read as far as they hold: the document is strict
// JSON, its page is served, what it names is there, and the MIME members
// answer error objects.
TEST_F(MailSurfaces, HostileMessagesAnswerWhole) {
    struct Case {
        const char* stem;
        const char* words;  // in the page
        bool file;          // a.pdf served
    };
    const Case cases[] = {{"hostile_no_end", "no closing line", true},
                          {"hostile_long_header", "long words", false},
                          {"hostile_bad_base64", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string unid = Import(c.stem);
        ASSERT_EQ(unid.size(), 32u);
        cJSON* doc = ReadDocument(unid);
        if (std::string(c.stem) == "hostile_long_header") {
            EXPECT_EQ(Text(doc, "Subject"), std::string(5000, 'L'));
        }
        cJSON_Delete(doc);
        const std::string page = Page(unid);
        EXPECT_NE(page.find(c.words), std::string::npos) << page;
        bool pdf = false;
        for (const auto& [address, bytes] : Fetched(page)) pdf = pdf || bytes == kPdf;
        EXPECT_EQ(pdf, c.file) << page;
        for (const char* member : {"rti.GenerateMIMEForRTItem", "rti.ConvertFromMIME", "rti.ConvertFromMIMEBackend"}) {
            int status = 0;
            cJSON* reply = Call(unid, member, &status);
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(reply, "error");
            const cJSON* code = cJSON_GetObjectItemCaseSensitive(error, "code");
            EXPECT_TRUE(cJSON_IsNumber(code) && code->valueint == -32600) << member;
            EXPECT_FALSE(cJSON_HasObjectItem(reply, "result")) << member;
            EXPECT_EQ(status, 400) << member;
            cJSON_Delete(reply);
        }
    }
}

// A PATCH of an imported message's Subject keeps its page, its picture and
// its file (named beyond ASCII in an encoded word) byte for byte.
TEST_F(MailSurfaces, PatchedMailKeepsItsBodyAndFiles) {
    const std::string unid = Import("outlook");
    ASSERT_EQ(unid.size(), 32u);
    cJSON* doc = ReadDocument(unid);
    EXPECT_EQ(Text(doc, "Subject"), "Outlook “style”");
    cJSON_Delete(doc);
    const std::string page = Page(unid);
    const std::map<std::string, std::string> fetched = Fetched(page);
    bool pdf = false, picture = false;
    for (const auto& [address, bytes] : fetched) {
        if (address.find("/$FILE/%E2%80%9CBericht%E2%80%9D.pdf") != std::string::npos &&
            address.find(".icon.gif") == std::string::npos)
            pdf = bytes == kPdf;
        if (address.find("OpenElement") != std::string::npos) picture = bytes.rfind("\x89PNG", 0) == 0;
    }
    EXPECT_TRUE(pdf) << page;
    EXPECT_TRUE(picture) << page;
    const std::string answer = host->Request("PATCH", Document(unid), R"({"Subject":"Grüße € 東京 😀"})");
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    doc = ReadDocument(unid);
    EXPECT_EQ(Text(doc, "Subject"), "Grüße € 東京 😀");
    cJSON_Delete(doc);
    const std::string after = Page(unid);
    EXPECT_EQ(Untitled(after), Untitled(page));
    EXPECT_EQ(Fetched(after), fetched);
}

}  // namespace
}  // namespace tolvo::test
