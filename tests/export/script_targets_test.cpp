// Script addresses in imported HTML, as an author plants them and a reader
// meets them: a memo posted with an HTML body whose links and image take
// script, obfuscated or not, goes out through every HTML output (the REST
// pages, the server's page of the document, the page export, the MIME
// message, the book and the web archive) with its link texts and harmless
// targets, and with no script target anywhere.
#include <minizip/unzip.h>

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
        for (const std::string& kept : {std::string("zwei"), std::string("vier"), std::string("neun"), png,
                                        std::string("http://example.com/ok"), std::string("mailto:anna@example.com"),
                                        std::string("notes/ok.html")})
            EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
}

}  // namespace
}  // namespace tolvo::test
