// One text of ASCII, Latin-1, symbols beyond Latin-1, CJK and a four-byte
// character, sent in through every surface that hands text to the engine and
// read back through every output, on a new data directory with the shipped
// defaults: each output read as its reader reads it (JSON strictly, pages by
// their declared character set, XHTML and EPUB pages by an XML parser) must
// hold the text exact. Inputs and outputs are tables: a new surface is a row.
#include "child_process.h"
#include "host_setup.h"
#include "json_strict.h"
#include "paths.h"
#include "temp_data.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tolvo::test::ChildProcess;

const std::string T = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE2\x80\x94 \xE2\x94\x80 \xC2\xB6 \xEF\xAC\x81 "
                      "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Grüße € — ─ ¶ ﬁ 東京 😀

// A JSON string's quoted form.
std::string Quoted(const std::string& text) {
    cJSON* s = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(s);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(s);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// White space as a reader sees it: a run of blanks, line ends and
// non-breaking spaces (which pages write for blanks in pre) as one blank.
std::string Blanks(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const bool nbsp = text.compare(at, 2, "\xC2\xA0") == 0;
        if (nbsp || text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t') {
            if (out.empty() || out.back() != ' ') out += ' ';
            at += nbsp ? 2 : 1;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Where an input's text shows: the outputs list which of these they show.
enum Where : unsigned { kSubject = 1, kBody = 2, kFirst = 4, kLabel = 8 };

class TextEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new tolvo::test::TempDataDir;
        setenv("TOLVO_ADMIN_PASSWORD", "edges pw", 1);
        tolvo::host::HostSettings settings;
        settings.dataDirectory = data_->path();
        settings.samplesDirectory = tolvo::test::SourceDir() + "/samples";
        settings.filterPath = tolvo::test::FilterLibrary();
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, out, &error)) << error;
        unsetenv("TOLVO_ADMIN_PASSWORD");
    }
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }

    struct Answer {
        std::string raw, head, body;
        int status = 0;
    };
    // One request through the real filter in a process of its own (each
    // reads vadav.ini afresh, as a started server does).
    static Answer Request(const std::string& method, const std::string& path, const std::string& body = "") {
        std::vector<std::string> args = {tolvo::test::ReqExe(), "--data", data_->path(), "--filter",
                                         tolvo::test::FilterLibrary(), "-u", "admin:edges pw"};
        if (!body.empty()) args.insert(args.end(), {"-d", body});
        args.insert(args.end(), {method, path});
        ChildProcess req(args);
        Answer a;
        a.raw = req.started() ? req.Read() : "";
        req.Wait();
        const size_t split = a.raw.find("\r\n\r\n");
        a.head = a.raw.substr(0, split);
        if (split != std::string::npos) {
            size_t length = a.raw.size() - split - 4;
            const size_t at = a.head.find("Content-Length: ");
            if (at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
            a.body = a.raw.substr(split + 4, length);
            a.raw = a.raw.substr(0, split + 4 + length);
        }
        if (a.head.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(a.head.substr(9, 3));
        return a;
    }
    // tolvo-admin with these words after --data; its output and exit status.
    static std::pair<std::string, int> Admin(std::vector<std::string> words) {
        words.insert(words.begin(), {tolvo::test::AdminExe(), "--data", data_->path()});
        ChildProcess tool(words, true);
        std::string out = tool.Read();
        return {out, tool.Wait()};
    }
    // page_text.py with these words: the text it read ("(refused: ...)" when it refused).
    static std::string PageText(std::vector<std::string> words) {
        std::string command = "python3 '" + tolvo::test::SourceDir() + "/tests/filter/page_text.py'";
        for (const std::string& w : words) command += " '" + w + "'";
        command += " 2>&1";
        std::string text;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return "(refused: no python3)";
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        return pclose(p) == 0 ? text : "(refused: " + text + ")";
    }
    static std::string SavedText(const std::string& kind, const std::string& content) {
        const std::string file = data_->file("read." + kind);
        std::ofstream(file, std::ios::binary) << content;
        return PageText({kind, file});
    }
    // A JSON-RPC batch at a route; the answer's body.
    static std::string Rpc(const std::string& route, const std::vector<std::string>& calls) {
        std::string body = "[";
        for (size_t id = 1; id <= calls.size(); ++id) {
            const std::string& call = calls[id - 1];
            const size_t blank = call.find(' ');
            body += std::string(id > 1 ? "," : "") + R"({"jsonrpc":"2.0","method":")" + call.substr(0, blank) +
                    "\"" + (blank == std::string::npos ? "" : ",\"params\":" + call.substr(blank + 1)) +
                    ",\"id\":" + std::to_string(id) + "}";
        }
        const Answer a = Request("POST", route, body + "]");
        EXPECT_EQ(a.status, 200) << a.raw.substr(0, 600);
        return a.body;
    }
    // The text results of a batch's answer, one per line.
    static std::string TextResults(const std::string& answer) {
        cJSON* root = tolvo::test::ParseJSONStrictly(answer);
        std::string out = root ? "" : "(unparsed) " + answer;
        for (const cJSON* o = root ? root->child : nullptr; o; o = o->next) {
            const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
            if (cJSON_IsString(result)) out += std::string(result->valuestring) + "\n";
        }
        cJSON_Delete(root);
        return out;
    }
    static std::string Documents() { return "/richtext.nsf/api/tolvo/documents"; }
    static std::string Doc(const std::string& unid) { return Documents() + "/" + unid; }
    static std::string NewMemo(const std::string& json) {
        const Answer a = Request("POST", Documents(), json);
        EXPECT_EQ(a.status, 201) << a.raw.substr(0, 600);
        const size_t at = a.head.find("/api/tolvo/documents/");
        return at == std::string::npos ? "" : a.head.substr(at + 21, 32);
    }
    static void UseUtf8Pages() {
        std::ofstream(data_->file("vadav.ini"), std::ios::app) << "KorbaneCharset=utf-8\n";
    }

    static tolvo::test::TempDataDir* data_;
};

tolvo::test::TempDataDir* TextEdges::data_ = nullptr;

std::string Marked(const char* label) { return std::string(label) + " " + T; }

TEST_F(TextEdges, EveryInputReadBackExactThroughEveryOutput) {
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    // The memo every input writes into: its Subject and its Body as HTML.
    const std::string html = "<p>" + Marked("para") + "</p><pre>" + Marked("pre") +
                             "</pre><p><a name=\"x\">x</a> <a href=\"#x\">" + Marked("link") +
                             "</a> <a href=\"http://example.com/" + Marked("url") + "\">away</a></p>";
    const std::string unid = NewMemo(R"({"Form":"Memo","Subject":)" + Quoted(Marked("json")) +
                                     R"(,"Body":{"type":"html","content":)" + Quoted(html) + "}}");
    ASSERT_EQ(unid.size(), 32u);
    const std::string rpc = Doc(unid) + "/rpc";
    const auto rpcCall = [&](std::vector<std::string> calls) { return [=] { Rpc(rpc, calls); }; };
    const auto admin = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"richtext", "richtext.nsf", unid, "Body"});
        const auto [out, status] = Admin(words);
        EXPECT_EQ(status, 0) << out;
    };

    struct Input {
        const char* label;
        Where where;
        std::function<void()> send;  // none: sent with the memo
    };
    const std::string s1 = " " + Marked("adminswap");
    const std::vector<Input> inputs = {
        {"json", kSubject, nullptr},
        {"para", kBody, nullptr},
        {"pre", kBody, nullptr},
        {"link", kBody, nullptr},
        {"url", kBody, nullptr},
        {"rpc", kBody, [&] { Rpc(Doc(unid) + "/rtitems/Body/rpc", {"rtc.appendText {\"text\":" + Quoted(" " + Marked("rpc")) + "}"}); }},
        {"insert", kFirst, rpcCall({"rtc.insertText {\"text\":" + Quoted(Marked("insert") + " ") + "}"})},
        {"replaced", kBody,
         rpcCall({"rtc.appendText {\"text\":" + Quoted(" " + Marked("swap")) + "}",
                              "rtc.replaceText {\"target\":" + Quoted(Marked("swap")) + ",\"replaceWith\":" +
                                  Quoted(Marked("replaced")) + "}"})},
        {"filled", kBody,
         rpcCall({"rtc.appendText {\"text\":" + Quoted(" {{" + Marked("name") + "}}") + "}",
                            "rtc.replaceTextWithJSON {\"jsondef\":" +
                                Quoted("{" + Quoted(Marked("name")) + ":" + Quoted(Marked("filled")) + "}") +
                                ",\"properties\":\"\"}"})},
        {"cell", kBody,
         rpcCall({"rtc.appendTable {\"rowCount\":1,\"columnCount\":1}",
                          R"(doc.defineRTChunk {"definition":"Table 1"})",
                          "rtc.appendRow {\"col1\":" + Quoted(Marked("cell")) + "}"})},
        {"label", kLabel,
         rpcCall({R"(doc.defineRTChunk {"definition":"Table 1; Row 1"})",
                           "rtc.setRowLabel {\"RowLabel\":" + Quoted(Marked("label")) + "}"})},
        {"admin", kBody,
         [&] {
             admin({"Everything", "--op", "2361", "--s1", s1, "--a2", std::to_string(s1.size()), "--save"});
             admin({"Everything", "--replace", Marked("adminswap"), Marked("admin"), "--save"});
         }},
        {"adminlabel", kLabel, [&] { admin({"Table 1; Row 2", "--set", "RowLabel", Marked("adminlabel"), "--save"}); }},
    };
    for (const Input& in : inputs)
        if (in.send) in.send();

    struct Output {
        std::string name;
        unsigned shows;
        std::function<std::string()> read;
    };
    const auto page = [&](const std::string& path) { return [=] { return SavedText("answer", Request("GET", path).raw); }; };
    const auto pages = [&](const char* charset) {
        std::vector<Output> out;
        for (const char* format : {"html", "xhtml"}) {
            out.push_back({std::string("Body page ") + format + " " + charset, kBody | kFirst,
                           page(Doc(unid) + "/rtitems/Body?format=" + format)});
            out.push_back({std::string("document page ") + format + " " + charset, kSubject | kBody | kFirst,
                           page(Doc(unid) + "?format=" + format)});
        }
        return out;
    };
    std::vector<Output> outputs = {
        {"REST JSON", kSubject | kBody | kFirst,
         [&] {
             const Answer a = Request("GET", Doc(unid));
             cJSON* root = tolvo::test::ParseJSONStrictly(a.body);
             const cJSON* subject = cJSON_GetObjectItemCaseSensitive(root, "Subject");
             const cJSON* body = cJSON_GetObjectItemCaseSensitive(root, "Body");
             const cJSON* content = cJSON_GetObjectItemCaseSensitive(body, "content");
             std::string text = cJSON_IsString(subject) ? subject->valuestring : "(no Subject)";
             text += "\n" + (cJSON_IsString(content) ? SavedText("fragment", content->valuestring) : "(no Body)");
             cJSON_Delete(root);
             return text;
         }},
        {"EPUB page", kSubject | kBody | kFirst,
         [&] {
             const std::string book = data_->file("tmp/memos.epub");  // the data directory's temporary folder
             const auto [out, status] = Admin({"export-view", "richtext.nsf", "Memos", "--epub", book});
             EXPECT_EQ(status, 0) << out;
             return PageText({"epub", book, unid + ".xhtml"});
         }},
        {"tolvo-admin list", kSubject, [&] { return Admin({"list", "richtext.nsf"}).first; }},
        {"tolvo-admin dump", kSubject | kFirst, [&] { return Admin({"dump", "richtext.nsf", unid}).first; }},
        {"rtc getters", kFirst | kLabel,
         [&] {
             return TextResults(Rpc(rpc + "?save=no", {"rtc.getText", R"(doc.defineRTChunk {"definition":"Table 1; Row 1"})",
                                                      "rtc.getRowLabel", R"(doc.defineRTChunk {"definition":"Table 1; Row 2"})",
                                                      "rtc.getRowLabel"}));
         }},
        {"rtc.generateHTML in UTF-8", kBody | kFirst,
         [&] {
             const std::string page = TextResults(
                 Rpc(rpc + "?save=no", {R"(rtc.generateHTML {"properties":"Charset=UTF-8"})"}));
             return SavedText("fragment", page);
         }},
        {"tolvo-admin --get", kLabel,
         [&] {
             std::string text;
             for (const char* row : {"Table 1; Row 1", "Table 1; Row 2"})
                 text += Admin({"richtext", "richtext.nsf", unid, "Body", row, "--get", "RowLabel"}).first;
             return text;
         }},
    };
    for (const char* charset : {"iso-8859-1", "utf-8"})
        for (Output& o : pages(charset)) outputs.push_back(o);

    bool utf8 = false;
    for (const Output& out : outputs) {
        if (!utf8 && out.name.find("utf-8") != std::string::npos) {
            UseUtf8Pages();
            utf8 = true;
        }
        SCOPED_TRACE(out.name);
        const std::string text = Blanks(out.read());
        for (const Input& in : inputs) {
            if (out.shows & in.where) {
                EXPECT_NE(text.find(Marked(in.label)), std::string::npos) << in.label << " in:\n" << text;
            }
        }
    }
}

// Mail crosses the same edges: a message written by another program (the
// standard library's email package) in UTF-8, ISO-8859-1 and windows-1252,
// its Subject in RFC 2047 words, imported by tolvo-admin; read back as JSON,
// as a message both mail parsers read and as a calendar the iCalendar parser
// reads. A set that cannot hold all of the text carries what it holds.
TEST_F(TextEdges, MailInAndOut) {
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    const std::string latin = "Gr\xC3\xBC\xC3\x9F" "e \xC2\xB6";                   // Grüße ¶
    const std::string windows = latin + " \xE2\x82\xAC \xE2\x80\x94";             // and € —
    const struct {
        const char* charset;
        const char* subtype;
        const char* cte;
        std::string subject, words;
    } mails[] = {
        {"utf-8", "plain", "base64", Marked("utf8 subject"), Marked("utf8 body")},
        {"iso-8859-1", "html", "quoted-printable", "latin subject " + latin, "latin body " + latin},
        {"windows-1252", "plain", "8bit", "windows subject " + windows, "windows body " + windows},
    };
    const std::string tests = tolvo::test::SourceDir() + "/tests/export/";
    ASSERT_EQ(system(("mkdir -p '" + data_->file("import") + "' '" + data_->file("export") + "'").c_str()), 0);
    const auto run = [](const std::string& command) {
        std::string out;
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        EXPECT_EQ(p ? pclose(p) : -1, 0) << command << "\n" << out;
        return out;
    };
    for (const auto& mail : mails) {
        SCOPED_TRACE(mail.charset);
        const std::string file = data_->file(std::string("import/") + mail.charset + ".eml");
        const std::string body =
            std::string(mail.subtype) == "html" ? "<p>" + mail.words + "</p>" : mail.words + "\n";
        run("python3 '" + tests + "make_mail.py' text '" + file + "' '" + mail.subject + "' " + mail.charset + " " +
            mail.subtype + " " + mail.cte + " '" + body + "'");
        const auto [imported, status] = Admin({"import-mime", "richtext.nsf", "new", file});
        ASSERT_EQ(status, 0) << imported;
        const size_t into = imported.find(" into ");
        ASSERT_NE(into, std::string::npos) << imported;
        const std::string unid = imported.substr(into + 6, 32);

        struct Output {
            const char* name;
            std::function<std::string()> read;
        };
        const std::string base = data_->file(std::string("tmp/") + mail.charset);  // the data directory's temporary folder
        const Output outputs[] = {
            {"REST JSON",
             [&] {
                 cJSON* root = tolvo::test::ParseJSONStrictly(Request("GET", Doc(unid)).body);
                 const cJSON* subject = cJSON_GetObjectItemCaseSensitive(root, "Subject");
                 std::string text = cJSON_IsString(subject) ? subject->valuestring : "(no Subject)";
                 cJSON_Delete(root);
                 return text + "\n" + SavedText("answer", Request("GET", Doc(unid) + "/rtitems/Body?format=html").raw);
             }},
            {"MIME message, two parsers",
             [&] {
                 const auto [out, written] = Admin({"export", "richtext.nsf", unid, "Body", "--mime", base + ".eml"});
                 EXPECT_EQ(written, 0) << out;
                 const std::string read = run("MIME_CHECK_HTML=1 bash '" + tests + "mime_check.sh' '" + base + ".eml'");
                 const size_t at = read.find("htmltext ");
                 cJSON* html = at == std::string::npos ? nullptr : cJSON_Parse(read.substr(at + 9).c_str());
                 const std::string text = cJSON_IsString(html) ? SavedText("fragment", html->valuestring) : read;
                 cJSON_Delete(html);
                 return read.substr(0, read.find("\ndate ")) + "\n" + text;
             }},
            {"iCalendar, its parser",
             [&] {
                 const auto [out, written] = Admin({"export", "richtext.nsf", unid, "Body", "--ics", base + ".ics"});
                 EXPECT_EQ(written, 0) << out;
                 return run("bash '" + tests + "ics_check.sh' '" + base + ".ics'");
             }},
        };
        for (const Output& o : outputs) {
            SCOPED_TRACE(o.name);
            const std::string text = Blanks(o.read());
            EXPECT_NE(text.find(mail.subject), std::string::npos) << text;
            EXPECT_NE(text.find(mail.words), std::string::npos) << text;
        }
    }
}

// Names and titles cross the same edges: a database title typed on the
// command line, and a graphic's file name given over JSON-RPC (the file
// system's own form, UTF-8), answered as written.
TEST_F(TextEdges, TitlesAndFileNames) {
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    auto [created, status] = Admin({"create", "titled.nsf", "--title", T, "--default", "editor"});
    ASSERT_EQ(status, 0) << created;
    EXPECT_NE(Admin({"list", "titled.nsf"}).first.find("$TITLE=" + T), std::string::npos);
    auto [enabled, enabledStatus] = Admin({"config-db", "tolvoconfig.nsf", "*", "titled.nsf", "--enable", "REST,RPC"});
    ASSERT_EQ(enabledStatus, 0) << enabled;
    EXPECT_EQ(TextResults(Rpc("/titled.nsf/api/tolvo/rpc", {"db.getTitle"})), T + "\n");

    // The memo of the samples whose first graphic is a picture of its own.
    const std::string list = Admin({"list", "richtext.nsf"}).first;
    const size_t line = list.find("Subject=Sample: links, images and attachments");
    ASSERT_NE(line, std::string::npos) << list;
    const std::string memo = list.substr(list.rfind('\n', line) + 1).substr(22, 32);  // "NOTEID  class CLAS  UNID"
    ASSERT_EQ(system(("mkdir -p '" + data_->file("export") + "'").c_str()), 0);
    const std::string name = "b\xC3\xAFld " + T + ".gif";
    EXPECT_EQ(TextResults(Rpc(Doc(memo) + "/rpc?save=no",
                              {R"(doc.defineRTChunk {"definition":"Graphic 1"})",
                               "rtc.exportGraphic {\"pathname\":" + Quoted(name) + "}"})),
              name + "\n");
    EXPECT_NE(ReadFile(data_->file("export/" + name)).substr(0, 4), "");
}

// A text of 65,535 bytes or more is appended whole, in text records that
// each end on a whole character.
TEST_F(TextEdges, LongTextsAppendedWhole) {
    std::string accents;
    for (int i = 0; i < 33000; ++i) accents += "\xC3\xA9";
    for (const std::string& text : {std::string(70000, 'a'), accents}) {
        SCOPED_TRACE(text.substr(0, 2));
        const std::string unid = NewMemo(R"({"Form":"Memo","Subject":"long"})");
        ASSERT_EQ(unid.size(), 32u);
        Rpc(Doc(unid) + "/rtitems/Body/rpc", {"rtc.appendText {\"text\":" + Quoted(text) + "}"});
        const std::string page = SavedText("answer", Request("GET", Doc(unid) + "/rtitems/Body?format=html").raw);
        const size_t at = page.find(text.substr(0, 2));
        ASSERT_NE(at, std::string::npos) << page.substr(0, 300);
        EXPECT_EQ(page.compare(at, text.size(), text), 0);
        EXPECT_EQ(page.find(text + text.substr(0, 2)), std::string::npos);  // once, no more
    }
}

}  // namespace
