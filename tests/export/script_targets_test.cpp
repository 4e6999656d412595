// Script addresses in imported HTML, as an author plants them and a reader
// meets them: a memo posted with an HTML body whose links and image take
// script, obfuscated or not, goes out through every HTML output (the REST
// pages, the server's page of the document, the page export, the MIME
// message, the book and the web archive) with its link texts and harmless
// targets, and with no script target anywhere.
#include <minizip/unzip.h>

#include <regex>

#include "child_process.h"
#include "mime_fixture.h"
#include "sample_data.h"

namespace tolvo::test {
namespace {

// A program's standard output, and its exit status in *status.
std::string RunProgram(const std::vector<std::string>& args, int* status) {
    ChildProcess child(args);
    std::string out = child.started() ? child.Read() : "";
    *status = child.started() ? child.Wait() : -1;
    return out;
}

// Every entry of a book, one after the other.
std::string BookText(const std::string& path) {
    std::string all;
    unzFile zip = unzOpen(path.c_str());
    EXPECT_TRUE(zip) << path;
    if (!zip) return all;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        std::string entry(info.uncompressed_size, '\0');
        EXPECT_EQ(unzReadCurrentFile(zip, entry.data(), unsigned(entry.size())), int(entry.size()));
        unzCloseCurrentFile(zip);
        all += entry;
    }
    unzClose(zip);
    return all;
}

TEST(ImportedScriptTargets, ReachNoOutput) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    const std::string html =
        "<p><a href='javascript:steal(1)'>eins Grüße</a> <a href='JaVaScRiPt:steal(2)'>zwei €</a> "
        "<a href='java&#x09;script:steal(3)'>drei 東京</a> <a href='vbscript:steal(4)'>vier 😀</a> "
        "<a href='data:text/html,steal(5)'>fünf</a> <a href='" + png + "'>sechs</a> "
        "<a href='http://example.com/ok'>sieben</a> <a href='mailto:anna@example.com'>acht</a> "
        "<a href='notes/ok.html'>neun</a></p><p><img src='javascript:steal(6)' alt='Bild'></p>";
    cJSON* doc = cJSON_CreateObject();
    cJSON_AddStringToObject(doc, "Form", "Memo");
    cJSON_AddStringToObject(doc, "Subject", "Links: Grüße € 東京 😀");
    cJSON* body = cJSON_AddObjectToObject(doc, "Body");
    cJSON_AddStringToObject(body, "type", "html");
    cJSON_AddStringToObject(body, "content", html.c_str());
    char* json = cJSON_PrintUnformatted(doc);
    const std::vector<std::string> req = {ReqExe(), "--data", data.path(), "--filter", FilterLibrary(),
                                          "-u", "admin:sample pw"};
    auto request = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = req;
        args.insert(args.end(), tail.begin(), tail.end());
        int status = 0;
        return RunProgram(args, &status);
    };
    const std::string created = request({"-d", json, "POST", "/richtext.nsf/api/tolvo/documents"});
    cJSON_free(json);
    cJSON_Delete(doc);
    const size_t at = created.find("/documents/");
    ASSERT_NE(at, std::string::npos) << created;
    const std::string unid = created.substr(at + 11, 32);

    std::vector<std::pair<std::string, std::string>> outputs;  // (what, text)
    for (const char* format : {"html", "xhtml"})
        outputs.emplace_back(std::string("REST ") + format,
                             request({"GET", "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body?format=" + format}));
    outputs.emplace_back("page of the document", request({"GET", "/richtext.nsf/0/" + unid + "?OpenDocument"}));
    const std::string admin = AdminExe();
    std::filesystem::create_directories(data.file("html/archives"));
    std::filesystem::create_directories(data.file("export"));
    int status = 0;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string file;
    } exports[] = {
        {"page export", {"export", "richtext.nsf", unid, "Body", "--html"}, data.file("html/one.html")},
        {"MIME", {"export", "richtext.nsf", unid, "Body", "--mime"}, data.file("html/one.eml")},
        {"book", {"export", "richtext.nsf", unid, "Body", "--epub"}, data.file("export/one.epub")},
        {"web archive", {"export-view", "richtext.nsf", "By Topic", "--mht"}, data.file("html/archives/out.mht")},
    };
    for (const auto& e : exports) {
        std::vector<std::string> args = {admin, "--data", data.path()};
        args.insert(args.end(), e.args.begin(), e.args.end());
        args.push_back(e.file);
        const std::string said = RunProgram(args, &status);
        ASSERT_EQ(status, 0) << e.what << ": " << said;
    }
    outputs.emplace_back("page export", FileText(data.file("html/one.html")));
    outputs.emplace_back("MIME", HtmlPart(data.file("html/one.eml")));
    outputs.emplace_back("book", BookText(data.file("export/one.epub")));
    outputs.emplace_back("web archive", HtmlPart(data.file("html/archives/out_" + unid + ".mht")));

    for (const auto& [what, text] : outputs) {
        SCOPED_TRACE(what);
        EXPECT_EQ(text.find("steal"), std::string::npos) << text;
        // a picture's data is no link either: only web, mail and relative addresses are
        EXPECT_EQ(text.find("href=\"data:"), std::string::npos) << text;
        for (const std::string& kept : {std::string("zwei"), std::string("vier"), std::string("neun"), std::string("sechs"),
                                        std::string("http://example.com/ok"), std::string("mailto:anna@example.com"),
                                        std::string("notes/ok.html")})
            EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
}

// A message another program wrote, whose HTML part carries script its sender
// planted (script elements, event attributes, script addresses): every page
// written of its stored body (the page export, with its pictures beside it
// or not, and the HTML part alone) runs none of it, and keeps its text,
// links and picture; the pages pass the HTML checker.
TEST(MailScripts, RunOnNoPageOfTheStoredMessage) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    const std::string words = "Grüße € 東京 😀 words";
    std::filesystem::create_directories(data.file("html/pictures"));
    std::filesystem::create_directories(data.file("html/alone"));
    const std::string mail = data.file("html/alone/scripted.eml");
    const std::string make = "python3 '" + SourceDir() + "/tests/export/make_mail.py' scripted '" + mail + "' '" +
                             words + "' '" + words + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    int status = 0;
    const std::vector<std::string> admin = {AdminExe(), "--data", data.path()};
    auto run = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = admin;
        args.insert(args.end(), tail.begin(), tail.end());
        return RunProgram(args, &status);
    };
    const std::string printed = run({"import-mime", "richtext.nsf", "new", mail});
    ASSERT_EQ(status, 0) << printed;
    const size_t into = printed.find(" into ");
    ASSERT_NE(into, std::string::npos) << printed;
    const std::string unid = printed.substr(into + 6, 32);

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string file;
        bool beside;  // its picture a file beside it, not cid:
    } pages[] = {
        {"HTML part alone", {"--parts", data.file("html/alone/part.html"), "--html-only"},
         data.file("html/alone/part.html"), false},
        // a page without BasePathname= has its pictures beside itself
        {"page", {"--html", data.file("html/page.html")}, data.file("html/page.html"), true},
        {"page with its pictures",
         {"--html", data.file("html/pictures/page.html"), "--props",
          "BasePathname='" + data.file("html/pictures/") + "'"},
         data.file("html/pictures/page.html"), true},
    };
    const std::regex event("<[^>]*\\son[a-z]+\\s*=", std::regex::icase);
    const std::regex picture("<img src=\"([^\"]+)\" alt=\"dot\"[^>]*>");
    for (const auto& p : pages) {
        SCOPED_TRACE(p.what);
        std::vector<std::string> args = {"export", "richtext.nsf", unid, "Body"};
        args.insert(args.end(), p.args.begin(), p.args.end());
        const std::string said = run(args);
        ASSERT_EQ(status, 0) << said;
        const std::string page = FileText(p.file);
        EXPECT_EQ(page.find("steal"), std::string::npos) << page;
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
        EXPECT_FALSE(std::regex_search(page, event)) << page;
        EXPECT_NE(page.find("<p>" + words + "</p>"), std::string::npos) << page;
        EXPECT_NE(page.find(">link " + words + "</a>"), std::string::npos) << page;
        EXPECT_NE(page.find("<a href=\"http://example.com/ok\" >ok</a>"), std::string::npos) << page;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(page, found, picture)) << page;
        const std::string src = found[1];
        if (p.beside)
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(p.file).parent_path() / src)) << src;
        else
            EXPECT_EQ(src.rfind("cid:", 0), 0u) << src;
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + data.file("html/page.html") +
                              "' '" + data.file("html/pictures/page.html") + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker refused a page";
}

}  // namespace
}  // namespace tolvo::test
