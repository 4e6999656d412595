// One text of ASCII, Latin-1, symbols beyond Latin-1, CJK and a four-byte
// character, sent in through every surface that hands text to the engine and
// read back through every output, on a new data directory with the shipped
// defaults: each output read as its reader reads it (JSON strictly, pages by
// their declared character set, XHTML and EPUB pages by an XML parser) must
// hold the text exact. Inputs and outputs are tables: a new surface is a row.
#include "child_process.h"
#include "fixture_richtext.h"
#include "host_setup.h"
#include "json_strict.h"
#include "paths.h"
#include "temp_data.h"

#include "session/lmbcs.h"

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tolvo::test::ChildProcess;

// The literal is broken after \x9F because a hex escape takes in as many hex digits as follow, and
// the "e" would become one. The text has single blanks and no quote, apostrophe or slash. So
// Blanks leaves it as it is, and it fits unescaped into shell words in single quotes, property
// strings, HTML attributes and file names.
const std::string T = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE2\x80\x94 \xE2\x94\x80 \xC2\xB6 \xEF\xAC\x81 "
                      "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Grüße € — ─ ¶ ﬁ 東京 😀

// A JSON string's quoted form.
std::string Quoted(const std::string& text) {
    // cJSON escapes quotes, backslashes and control characters and passes UTF-8 bytes through, so
    // the result can be pasted into a JSON body as a value or a key. The printed buffer and the
    // item are separate allocations, both freed once the text is copied. Applying this to JSON
    // text gives JSON inside a string, as the jsondef parameter needs.
    cJSON* s = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(s);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(s);
    return out;
}

// Binary mode keeps line ends and bytes as they are on disk. A file that cannot be opened reads as
// an empty string rather than failing, so a caller that needs the file must check for content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// White space as a reader sees it: a run of blanks, line ends and
// non-breaking spaces (which pages write for blanks in pre) as one blank.
std::string Blanks(const std::string& text) {
    // Example: "a", a blank, a non-breaking space, a line end and "b" come out as "a b". The
    // output's last character decides whether another blank is added, so a mixed run still gives
    // one.
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // The text must be UTF-8, where the non-breaking space is the pair C2 A0, hence the step
        // of two below. At the last byte compare sees a single byte and simply finds no match.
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
enum Where : unsigned {
    // The values are single bits, so an output can name several in its mask and an input or stored
    // text can belong to several. A text is looked for in an output when the two masks share a
    // bit; when they share none nothing is checked, not even that the text is absent.
    kSubject = 1, kBody = 2, kFirst = 4, kLabel = 8, kItems = 16, kStored = 32, kFrame = 64, kCategory = 128, kGetter = 256,
    kOption = 512, kItemName = 1024
};

// One data directory serves the whole suite. Memos made by one test, and the character set last
// written to vadav.ini, are still there for the next, so a test sets the character set it depends
// on and finds its own memos by UNID.
class TextEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory is made here, not as a static object, so that it exists just while the
        // suite runs. The administrator's password is in the environment while the directory is
        // prepared and taken out again before the tests start their child processes; Request signs
        // in with the same one.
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

    // After Request, head holds the status line and headers without the blank line, body the
    // content cut to its declared length, and raw both with the separator. A status of 0 means
    // that no HTTP status line came back.
    struct Answer {
        std::string raw, head, body;
        int status = 0;
    };
    // One request through the real filter in a process of its own (each
    // reads vadav.ini afresh, as a started server does).
    static Answer Request(const std::string& method, const std::string& path, const std::string& body = "",
                          const std::string& header = "") {
        // Options go first, then the method and the path. An empty body or header adds no option
        // at all, so an empty string cannot be used to send an empty body.
        std::vector<std::string> args = {tolvo::test::ReqExe(), "--data", data_->path(), "--filter",
                                         tolvo::test::FilterLibrary(), "-u", "admin:edges pw"};
        if (!body.empty()) args.insert(args.end(), {"-d", body});
        if (!header.empty()) args.insert(args.end(), {"-H", header});
        args.insert(args.end(), {method, path});
        ChildProcess req(args);
        Answer a;
        // The output is read before the wait: a child with more to say than a pipe holds does not
        // exit until somebody reads it.
        a.raw = req.started() ? req.Read() : "";
        req.Wait();
        // Without a blank line split is npos, so all that was read counts as the head and the body
        // stays empty.
        const size_t split = a.raw.find("\r\n\r\n");
        a.head = a.raw.substr(0, split);
        if (split != std::string::npos) {
            // By default the body is all that follows the four bytes of the separator. A
            // Content-Length header, matched in this exact spelling (16 characters up to the
            // number), replaces that, so anything the tool prints after the body is cut from body
            // and raw alike.
            size_t length = a.raw.size() - split - 4;
            const size_t at = a.head.find("Content-Length: ");
            if (at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
            a.body = a.raw.substr(split + 4, length);
            a.raw = a.raw.substr(0, split + 4 + length);
        }
        // The prefix is nine characters long, so in "HTTP/1.1 201 Created" the three characters
        // from position 9 are "201".
        if (a.head.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(a.head.substr(9, 3));
        return a;
    }
    // tolvo-admin with these words after --data; its output and exit status.
    static std::pair<std::string, int> Admin(std::vector<std::string> words) {
        // The words are taken by value, so the program and the data directory can be put in front
        // without touching the caller's list. The output is read first and the exit status
        // collected after it.
        words.insert(words.begin(), {tolvo::test::AdminExe(), "--data", data_->path()});
        ChildProcess tool(words, true);
        std::string out = tool.Read();
        return {out, tool.Wait()};
    }
    // page_text.py with these words: the text it read ("(refused: ...)" when it refused).
    static std::string PageText(std::vector<std::string> words) {
        // Single quotes carry blanks and non-ASCII bytes through the shell unchanged, but an
        // apostrophe in a word would end the quoting, so no word may hold one. Standard error is
        // merged in so that the reason for a refusal lands in the returned text and then in the
        // failing test's message.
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
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the reader starts. The file is named after the kind and overwritten by the next
    // call of the same kind, so the text has to be taken from the return value.
    static std::string SavedText(const std::string& kind, const std::string& content) {
        const std::string file = data_->file("read." + kind);
        std::ofstream(file, std::ios::binary) << content;
        return PageText({kind, file});
    }
    // A JSON-RPC batch at a route; the answer's body.
    static std::string Rpc(const std::string& route, const std::vector<std::string>& calls) {
        // A call is written as the method, a blank and the params as JSON; the first blank splits
        // them, so blanks inside the params do no harm. Ids count from 1. The single call
        // "rtc.getText" becomes [{"jsonrpc":"2.0","method":"rtc.getText","id":1}], with no params
        // member.
        std::string body = "[";
        for (size_t id = 1; id <= calls.size(); ++id) {
            const std::string& call = calls[id - 1];
            const size_t blank = call.find(' ');
            body += std::string(id > 1 ? "," : "") + R"({"jsonrpc":"2.0","method":")" + call.substr(0, blank) +
                    "\"" + (blank == std::string::npos ? "" : ",\"params\":" + call.substr(blank + 1)) +
                    ",\"id\":" + std::to_string(id) + "}";
        }
        const Answer a = Request("POST", route, body + "]");
        // A wrong status is recorded as a failure and the body returned all the same, so this
        // helper suits batches expected to succeed. A batch that should fail goes through Request
        // directly.
        EXPECT_EQ(a.status, 200) << a.raw.substr(0, 600);
        return a.body;
    }
    // The text results of a batch's answer, one per line.
    static std::string TextResults(const std::string& answer) {
        // Results that are not strings, and calls answered with an error, add no line, so the text
        // has to be looked for by content and not by line number. An answer that does not parse
        // comes back whole behind "(unparsed)", which puts it into the failure message.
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
    // The UNID is the 32 characters after "/api/tolvo/documents/" (21 characters) in the answer's
    // headers. When the path is not there the result is empty, so callers assert a length of 32
    // before they build addresses from it.
    static std::string NewMemo(const std::string& json) {
        const Answer a = Request("POST", Documents(), json);
        EXPECT_EQ(a.status, 201) << a.raw.substr(0, 600);
        const size_t at = a.head.find("/api/tolvo/documents/");
        return at == std::string::npos ? "" : a.head.substr(at + 21, 32);
    }
    // The pages' character set from here on (vadav.ini KorbaneCharset).
    static void UsePages(const std::string& charset) {
        // The old file is read completely before the stream below truncates it. Earlier
        // KorbaneCharset lines are dropped and one is added, so repeated calls leave a single
        // setting. It takes effect with the next Request because that one starts a new process.
        std::istringstream ini(ReadFile(data_->file("vadav.ini")));
        std::string kept;
        for (std::string line; std::getline(ini, line);)
            if (line.rfind("KorbaneCharset=", 0) != 0) kept += line + "\n";
        std::ofstream(data_->file("vadav.ini"), std::ios::binary) << kept << "KorbaneCharset=" << charset << "\n";
    }

    static tolvo::test::TempDataDir* data_;
};

tolvo::test::TempDataDir* TextEdges::data_ = nullptr;

// The label in front of the shared text tells which input or stored text an output lost: "cell"
// gives "cell Grüße € …". Writers and checks both build the text here, so a label spelled the same
// in both places is what ties them together.
std::string Marked(const char* label) { return std::string(label) + " " + T; }

TEST_F(TextEdges, EveryInputReadBackExactThroughEveryOutput) {
    // All the inputs go into a single memo, one after the other, and after that the outputs are
    // read from it. A text damaged by a later input would therefore show up as well as one damaged
    // on its way in.
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    // The memo every input writes into: its Subject and its Body as HTML.
    const std::string html = "<p>" + Marked("para") + "</p><pre>" + Marked("pre") +
                             "</pre><p><a name=\"x\">x</a> <a href=\"#x\">" + Marked("link") +
                             "</a> <a href=\"http://example.com/" + Marked("url") + "\">away</a></p>";
    // The Body's HTML is itself JSON-quoted, since its attributes hold double quotes. Five of the
    // inputs travel in this one request: the subject and the four marked texts of the HTML, among
    // them one inside a link's address.
    const std::string unid = NewMemo(R"({"Form":"Memo","Subject":)" + Quoted(Marked("json")) +
                                     R"(,"Body":{"type":"html","content":)" + Quoted(html) + "}}");
    ASSERT_EQ(unid.size(), 32u);
    const std::string rpc = Doc(unid) + "/rpc";
    // The returned function runs later, when the input table is walked, so it holds its own copies
    // of the calls and the route; a reference to the parameter would dangle by then.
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
    // The length sent along as --a2 counts bytes, not characters. The shared text is 20 characters
    // but 38 bytes in UTF-8, so with the blank, the label and the next blank this string is 31
    // characters and 49 bytes.
    const std::string s1 = " " + Marked("adminswap");
    // The order of the rows matters. "cell" makes Table 1 with one row and appends a second;
    // "label" then names Row 1 and "adminlabel" Row 2, so both need "cell" before them. "replaced"
    // and "filled" first append a text to be found and then swap it, in one batch. In "filled" the
    // replacement list is JSON carried inside a JSON string, hence the nested quoting.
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
             // These are two runs of the tool, so the first has to save, or the second would find
             // nothing to replace. What the outputs must show in the end is the "admin" text, not
             // the one put in first.
             admin({"Everything", "--op", "2361", "--s1", s1, "--a2", std::to_string(s1.size()), "--save"});
             admin({"Everything", "--replace", Marked("adminswap"), Marked("admin"), "--save"});
         }},
        {"adminlabel", kLabel, [&] { admin({"Table 1; Row 2", "--set", "RowLabel", Marked("adminlabel"), "--save"}); }},
    };
    for (const Input& in : inputs)
        if (in.send) in.send();

    // read is called in the checking loop and not when the table is built, so that an output sees
    // the character set in force at its turn. The name is more than a label: "utf-8" in lower case
    // within it is what makes the loop switch character sets.
    struct Output {
        std::string name;
        unsigned shows;
        std::function<std::string()> read;
    };
    // The whole raw answer goes to the reader, headers included, so that it can decode the page by
    // what the answer declares rather than by what the test expects.
    const auto page = [&](const std::string& path) { return [=] { return SavedText("answer", Request("GET", path).raw); }; };
    // The character set given here goes into the names and nowhere else; nothing is switched until
    // the loop comes to the first output named "utf-8".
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
             // The cJSON lookups accept a null object and the type checks a null item, so an
             // answer that does not parse ends up as "(no Subject)" and "(no Body)" and fails the
             // checks instead of crashing. The strings belong to the tree and are copied before it
             // is deleted.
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
             // The export covers the whole Memos view; this memo's page is then picked out of the
             // book by its UNID.
             const auto [out, status] = Admin({"export-view", "richtext.nsf", "Memos", "--epub", book});
             EXPECT_EQ(status, 0) << out;
             return PageText({"epub", book, unid + ".xhtml"});
         }},
        {"tolvo-admin list", kSubject, [&] { return Admin({"list", "richtext.nsf"}).first; }},
        {"tolvo-admin dump", kSubject | kFirst, [&] { return Admin({"dump", "richtext.nsf", unid}).first; }},
        {"rtc getters", kFirst | kLabel,
         [&] {
             // The calls of a batch work on shared state: rtc.getRowLabel answers for the chunk
             // that the doc.defineRTChunk before it chose. Reordering them would read the wrong
             // row. The first call, rtc.getText, comes before any chunk is chosen.
             return TextResults(Rpc(rpc + "?save=no", {"rtc.getText", R"(doc.defineRTChunk {"definition":"Table 1; Row 1"})",
                                                      "rtc.getRowLabel", R"(doc.defineRTChunk {"definition":"Table 1; Row 2"})",
                                                      "rtc.getRowLabel"}));
         }},
        {"rtc.generateHTML in UTF-8", kBody | kFirst,
         [&] {
             // The character set is asked for as a property because vadav.ini still says
             // iso-8859-1 when this output is read.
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
    // The utf-8 pages have to stay last. The loop below switches to utf-8 once and does not switch
    // back, so an output placed after them would be read under the wrong setting.
    for (const char* charset : {"iso-8859-1", "utf-8"})
        for (Output& o : pages(charset)) outputs.push_back(o);

    UsePages("iso-8859-1");
    bool utf8 = false;
    for (const Output& out : outputs) {
        // The search is case-sensitive on purpose of the table: "rtc.generateHTML in UTF-8" does
        // not match and so does not trigger the switch ahead of the ISO pages.
        if (!utf8 && out.name.find("utf-8") != std::string::npos) {
            UsePages("utf-8");
            utf8 = true;
        }
        SCOPED_TRACE(out.name);
        const std::string text = Blanks(out.read());
        for (const Input& in : inputs) {
            // Example: the EPUB page shows kSubject, kBody and kFirst, 1 + 2 + 4 = 7. The input
            // "insert" (4) shares a bit and must be found; "label" (8) shares none and is passed
            // over. A missing text is recorded and the loop goes on, so one run reports all the
            // losses.
            if (out.shows & in.where) {
                EXPECT_NE(text.find(Marked(in.label)), std::string::npos) << in.label << " in:\n" << text;
            }
        }
    }
}

// The text in its stored form (LMBCS), as an item's value or a rich-text record holds it.
std::string Stored(const char* label) { return TextToLMBCS(Marked(label)); }
// The zero byte is added as a counted string of one character; appending the literal "\0" would
// add nothing, as it reads as an empty string.
std::string Terminated(const std::string& text) { return text + std::string(1, '\0'); }

// A memo holding the text in every kind of stored text that reaches an
// output, written straight into the database: items of each text type, and
// in its Body the texts of the records the renderer writes. The labels each
// output must show, by where they are stored.
struct StoredKind {
    // A label is used twice, by StoreEveryKind or the option texts to write the text and by the
    // checking loop to look for it. A new row here needs a matching write, or the outputs that
    // share its bits will fail.
    const char* label;
    Where where;
};
// The combined entries are cast because joining two enumerators with | gives an integer, which
// does not convert back to Where by itself. The last three rows are not stored in the memo at all:
// they come in with the request as page options.
const StoredKind kStoredKinds[] = {
    {"subject", kSubject},
    {"tag", Where(kItems | kCategory)},
    {"who", kItems},
    {"itemname", kItemName},
    {"para", kStored},
    {"linkid", kStored},
    {"linkclass", kStored},
    {"linktitle", kStored},
    {"linkextra", kStored},
    {"linkname", kStored},
    {"target", Where(kStored | kGetter)},
    {"linktext", kStored},
    {"popup", kStored},
    {"hover", kStored},
    {"attached", Where(kStored | kGetter)},
    {"section", Where(kStored | kGetter)},
    {"insection", kStored},
    {"alt", Where(kStored | kGetter)},
    {"imgtitle", kStored},
    {"imgextra", kStored},
    {"imgsrc", kStored},
    {"map", kStored},
    {"area", kStored},
    {"areatarget", kFrame},
    {"areaurl", kStored},
    {"passthru", kStored},
    {"passtext", kStored},
    {"button", Where(kStored | kGetter)},
    {"tab one", Where(kStored | kGetter)},
    {"tab two", kStored},
    {"cell", kStored},
    {"tabletitle", Where(kStored | kGetter)},
    {"tablestyle", kStored},
    {"tableextra", Where(kStored | kGetter)},
    {"caption", kStored},
    {"cellextra", kStored},
    {"preface", kOption},
    {"body", kOption},
    {"postscript", kOption},
};

// The database is opened in this process and the note written through the database calls, past the
// conversions that REST and the command line apply. Marked texts must therefore arrive in stored
// form already, which is why they go through Stored and not Marked.
std::string StoreEveryKind(const tolvo::test::TempDataDir* data_) {
    using tolvo::test::Bytes;
    using tolvo::test::RichText;
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", Stored("subject").c_str(), MAXWORD);
    NSFItemCreateTextList(note, "Tags", Stored("tag").c_str(), MAXWORD);
    NSFItemAppendTextList(note, "Tags", "second", MAXWORD, FALSE);
    const std::string who = Stored("who");
    // The attachment's stored name and the name in the file hotspot further down are the same
    // string, so the icon in the Body refers to the file attached here. The file on disk keeps a
    // plain ASCII name; just the name recorded in the note carries the special characters.
    const std::string file = Stored("attached") + ".txt";
    std::ofstream(data_->file("attached.txt")) << "attached";
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data_->file("attached.txt").c_str(), file.c_str(), 0), NOERROR);
    // The value is passed with its length in bytes and without a closing zero; the 3 is the length
    // of the name "Who".
    NSFItemAppend(note, ITEM_SUMMARY | ITEM_NAMES, "Who", 3, TYPE_TEXT, who.data(), who.size());
    // Here the item's name is the text under test and its value is plain, the reverse of the other
    // items.
    NSFItemSetText(note, Stored("itemname").c_str(), "named", MAXWORD);

    RichText rt;
    // The paragraph definition comes first because the pabref(1) calls that follow refer to a
    // definition by number.
    rt.pardef().pabref(1).text(Stored("para")).para();
    // Begin and end records have to be of the same family: the link and the section pass the V4
    // signatures at both ends, while the popup, file and button hotspots keep the defaults at
    // both. The text in between is what the reader sees as the link.
    rt.pabref(1)
        .hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://example.com/", SIG_CD_V4HOTSPOTBEGIN)
        .idName(Stored("linkid"), Stored("linkclass"), "color:red", Stored("linktitle"),
                "data-x='" + Stored("linkextra") + "'", Stored("linkname"))
        .target(Stored("target"))
        .text(Stored("linktext"))
        .hotspotEnd(SIG_CD_V4HOTSPOTEND)
        .para();
    rt.pabref(1).hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x100000, Stored("popup")).text(Stored("hover")).hotspotEnd().para();
    rt.pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Terminated(file) + Terminated(file)).text("icon").hotspotEnd().para();
    rt.pabref(1)
        .hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_BAR, tolvo::test::SectionBar(0x2, tolvo::test::Font(), Stored("section")))
        .text(Stored("insection"))
        .hotspotEnd(SIG_CD_V4HOTSPOTEND)
        .para();
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    // The picture's records stand between a begin and an end of the same signature. The header
    // announces gif.size() bytes and the single segment supplies exactly those, so changing the
    // bytes keeps the two in step. The last attribute string carries two texts, one in a data
    // attribute and one inside an image address.
    rt.pabref(1)
        .begin(SIG_CD_GRAPHIC)
        .graphic()
        .idName("", "", "", Stored("imgtitle"),
                "data-y='" + Stored("imgextra") + "' src='http://example.com/" + Stored("imgsrc") + ".gif'")
        .altText(Stored("alt"))
        .imageHeader(1, 1, 1, gif.size())
        .imageSegment(gif)
        .end(SIG_CD_GRAPHIC)
        .para();
    // A picture with a map of one area.
    rt.pabref(1).begin(SIG_CD_GRAPHIC).image(1, 1, 1, gif).end(SIG_CD_GRAPHIC).begin(SIG_CD_MAPELEMENT);
    CDMAPELEMENT map{};
    const std::string mapName = Stored("map");
    // The length is that of the stored form in bytes, which differs from the number of characters.
    // The name itself follows the fixed part of the record as trailing data, so this field is what
    // tells a reader where it ends.
    map.MapNameLength = WORD(mapName.size());
    rt.record(SIG_CD_MAPELEMENT, _CDMAPELEMENT, &map, sizeof map, mapName);
    CDAREAELEMENT area{};
    area.Shape = 1;
    const int32_t corners[] = {0, 0, 1, 1};
    // The corners are passed as raw bytes with an explicit size, four values of four bytes making
    // 16; taken as a C string they would end at the first zero byte. The area is closed before the
    // map element that contains it.
    rt.begin(SIG_CD_AREAELEMENT)
        .record(SIG_CD_AREAELEMENT, _CDAREAELEMENT, &area, sizeof area,
                std::string_view((const char*)corners, sizeof corners))
        .urlLink("http://example.com/" + Stored("areaurl"))
        .altText(Stored("area"))
        .target(Stored("areatarget"))
        .end(SIG_CD_AREAELEMENT)
        .end(SIG_CD_MAPELEMENT)
        .para();
    // Markup reaches the page in two ways: between htmlBegin and htmlEnd here, and in square
    // brackets within ordinary text on the next line.
    rt.pabref(1).htmlBegin().text("<em>" + Stored("passthru") + "</em>").htmlEnd().para();
    rt.pabref(1).text("[<b>" + Stored("passtext") + "</b>]").para();
    const std::string caption = Terminated(Stored("button"));
    // The button record is put together by hand: 16 bytes of fixed part, then the caption with its
    // closing zero, then a padding byte if the size is odd. A caption of 4 bytes plus the zero
    // gives 21, padded to 22.
    Bytes button(16, 0);
    button.insert(button.end(), caption.begin(), caption.end());
    if (button.size() % 2) button.push_back(0);
    // The signature and the length are stored low byte first. They are filled in last because the
    // length counts the caption and the padding, which are not known until the record is complete.
    button[0] = BYTE(SIG_CD_BUTTON);
    button[1] = BYTE(SIG_CD_BUTTON >> 8);
    button[2] = BYTE(button.size());
    button[3] = BYTE(button.size() >> 8);
    rt.pabref(1).hotspotBegin(HOTSPOTREC_TYPE_BUTTON).raw(SIG_CD_BUTTON, button).hotspotEnd().para();
    // A tabbed table (viewer 4) with its labels, the table's and a cell's identity.
    rt.begin(SIG_CD_PRETABLEBEGIN, 1);
    CDPRETABLEBEGIN pre{};
    // Rows and columns must agree with what follows: two row() calls with one cell() each.
    pre.Rows = 2;
    pre.Columns = 1;
    pre.ViewerType = 4;
    rt.record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &pre, sizeof pre);
    // Placed between the table's opening record and tableBegin, this identity belongs to the
    // table. The one written after the first cell() carries the cell's own signature and belongs
    // to that cell.
    rt.idName("", "", "font-family:'" + Stored("tablestyle") + "'", Stored("tabletitle"),
              "Caption='" + Stored("caption") + "' data-z='" + Stored("tableextra") + "'");
    rt.tableBegin()
        .row()
        .cell()
        .idName("", "", "", "", "data-c='" + Stored("cellextra") + "'", "", SIG_CD_CELL_IDNAME)
        .pabref(1)
        .tableLabel(Stored("tab one"), 0x2)
        .text(Stored("cell"))
        .row()
        .cell()
        .pabref(1)
        .tableLabel(Stored("tab two"), 0x2)
        .text("second")
        .tableEnd()
        .end(SIG_CD_PRETABLEBEGIN, 1);
    rt.pabref(1).text("after").para();
    // The rich text is put into the note before the update writes the note to the database.
    // Failures up to here are recorded without stopping, and a UNID is still returned.
    EXPECT_EQ(rt.appendTo(note, "Body"), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    NSFDbClose(db);
    char unid[33];
    // The UNID is written as four groups of eight hex digits, the file part before the note part
    // and the higher word first in both. That is 32 characters, and the buffer holds one more for
    // the closing zero.
    snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
             unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
    return unid;
}

// Every kind of stored text, read through every output in each page
// character set: pages, exports, books and archives.
TEST_F(TextEdges, EveryStoredTextReadExactThroughEveryOutput) {
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    const std::string unid = StoreEveryKind(data_);
    ASSERT_EQ(unid.size(), 32u);
    const std::string view = "/richtext.nsf/api/tolvo/views/memos";
    struct Output {
        std::string name;
        unsigned shows;
        std::function<std::string()> read;
    };
    const auto answer = [&](const char* kind, const std::string& path, const std::string& header = "") {
        return [=] { return SavedText(kind, Request("GET", path, "", header).raw); };
    };
    // A book or archive of the view, by title and first category (the tags),
    // the tagged memo's category first (the samples without tags follow in
    // a category of their own).
    const std::string byTag = "Category1='Tags' Cat1Sort='desc' IncludeTOC='Yes'";
    // Each is written once, by the first of its outputs read.
    const auto bookWritten = std::make_shared<bool>(false), archiveWritten = std::make_shared<bool>(false);
    // The flag is a shared pointer because the function returned here is copied into several
    // outputs: a plain bool captured by value would be separate in each copy and the book would be
    // exported again for every entry read.
    const auto book = [&](const std::string& entry) {
        return [=] {
            const std::string file = data_->file("tmp/stored.epub");  // the output folder: the temporary one
            if (!*bookWritten) {
                // A book left from before is removed, so that a failed export cannot pass on the
                // strength of an old file.
                std::remove(file.c_str());
                const auto [out, status] = Admin({"export-view", "richtext.nsf", "Memos", "--epub", file, "--props", byTag});
                EXPECT_EQ(status, 0) << out;
                *bookWritten = true;
            }
            return PageText({"epub", file, entry});
        };
    };
    const auto archive = [&](const std::string& page) {
        return [=] {
            // The base is the beginning of a file name, not a folder. With ".html" it gives the
            // contents page.html, with "_toc1.html" the first category's page, and with "_", the
            // UNID and ".html" a memo's page.
            const std::string base = data_->file("tmp/archive/page");
            if (!*archiveWritten) {
                // The folder is emptied so that old pages cannot satisfy the checks, and made anew
                // so that it exists before the export writes into it.
                EXPECT_EQ(system(("rm -rf '" + data_->file("tmp/archive") + "'; mkdir -p '" + data_->file("tmp/archive") + "'").c_str()), 0);
                const auto [out, status] = Admin({"export-view", "richtext.nsf", "Memos", "--html", base, "--props", byTag});
                EXPECT_EQ(status, 0) << out;
                *archiveWritten = true;
            }
            return PageText({"page", base + page});
        };
    };
    // Option texts: markup the caller hands the page, in the property string's
    // stored form (JSON-RPC parameters, the REST properties header).
    const std::string options = "Preface='<p>" + Marked("preface") + "</p>' Postscript='<p>" + Marked("postscript") +
                                "</p>' OpeningBody='<body title=\"" + Marked("body") + "\">'";
    std::vector<Output> outputs;
    for (const char* charset : {"iso-8859-1", "utf-8"}) {
        const std::string in = std::string(" ") + charset, wanted = charset;
        for (const char* format : {"html", "xhtml"}) {
            // The character set ends up in the output's name, and the loop at the end of the test
            // reads it back from there to set up vadav.ini. An output whose name lacks "utf-8" is
            // read with iso-8859-1.
            outputs.push_back({std::string("Body page ") + format + in, kStored | kFrame,
                               answer("answer", Doc(unid) + "/rtitems/Body?format=" + format)});
            outputs.push_back({std::string("document page ") + format + in, kSubject | kStored | kFrame,
                               answer("answer", Doc(unid) + "?format=" + format)});
        }
        // The properties header changes how this one request is rendered, so the same Body is
        // checked in a second layout without touching the configuration.
        outputs.push_back({"tabs in CSS" + in, kStored | kFrame,
                           answer("answer", Doc(unid) + "/rtitems/Body?format=html",
                                  "X-Tolvo-Properties: TabbedTablesInCSS=Yes SectionsInCSS=Yes")});
        for (const char* format : {"json", "xml", "csv"}) {
            // XML names an element by the item's name in the letters every parser takes in
            // a name ("€" and "😀" of the stored name are not).
            const unsigned name = strcmp(format, "xml") ? unsigned(kItemName) : 0u;
            outputs.push_back({std::string("document ") + format + in, kSubject | kItems | kStored | kFrame | name,
                               answer("export", Doc(unid) + "?format=" + format)});
            // A view lists its memos without their bodies or other items, so the subject is the
            // one marked text looked for here.
            outputs.push_back({std::string("view ") + format + in, kSubject, answer("export", view + "?format=" + format)});
        }
        outputs.push_back({"RSS" + in, kSubject,
                           answer("export", view + "?format=xml", "X-Tolvo-Properties: XMLFormat=RSS")});
        outputs.push_back({"options of a REST page" + in, kOption | kStored | kFrame,
                           answer("answer", Doc(unid) + "/rtitems/Body?format=html", "X-Tolvo-Properties: " + options)});
        outputs.push_back({"options of rtc.generateHTML" + in, kOption | kStored | kFrame, [=] {
                               // Charset is added to the properties in the utf-8 round alone. The
                               // option texts contain double quotes, around the body's title, so
                               // the whole string goes through Quoted on its way into the params.
                               const std::string properties = options + (wanted == "utf-8" ? " Charset=UTF-8" : "");
                               return SavedText("fragment", TextResults(Rpc(Doc(unid) + "/rpc?save=no",
                                                                            {"rtc.generateHTML {\"properties\":" +
                                                                             Quoted(properties) + "}"})));
                           }});
    }
    // A book shows no frames: its links open where they are.
    outputs.push_back({"EPUB page", kSubject | kStored, book(unid + ".xhtml")});
    // The entries of the book are different files in one export: the first of them to be read
    // writes it, the others reuse it.
    outputs.push_back({"EPUB nav.xhtml", kCategory, book("nav.xhtml")});
    outputs.push_back({"EPUB toc1.xhtml", kSubject, book("toc1.xhtml")});
    // Of two categories toc.ncx names the categories, each one's page names its memos.
    outputs.push_back({"EPUB toc.ncx", kCategory, book("toc.ncx")});
    outputs.push_back({"archive page", kSubject | kStored | kFrame, archive("_" + unid + ".html")});
    outputs.push_back({"archive contents", kCategory, archive(".html")});
    outputs.push_back({"archive category", kSubject, archive("_toc1.html")});
    // Eight stored labels are marked for the getters. Five are read one by one: for a pair such as
    // "Section 1" and "SectionTitle" the batch chooses the chunk and calls rtc.getSectionTitle
    // right after it. The other three are looked for among the Graphic and Table properties asked
    // of the whole Body at the end.
    outputs.push_back({"rtc getters", kGetter, [&] {
                           std::vector<std::string> calls;
                           for (const auto& [chunk, property] : std::vector<std::pair<std::string, std::string>>{
                                    {"Section 1", "SectionTitle"}, {"Button 1", "ButtonText"},
                                    {"File 1", "FileName"}, {"URLLink 1", "TargetFrame"},
                                    {"Table 1; Row 1", "RowLabel"}})
                               calls.insert(calls.end(), {"doc.defineRTChunk {\"definition\":\"" + chunk + "\"}",
                                                          "rtc.get" + property});
                           calls.insert(calls.end(), {R"(doc.defineRTChunk {"definition":"Everything"})",
                                                      R"(rtc.getTargetProperties {"targetType":"Graphic"})",
                                                      R"(rtc.getTargetProperties {"targetType":"Table"})"});
                           return TextResults(Rpc(Doc(unid) + "/rpc?save=no", calls));
                       }});
    outputs.push_back({"rti.getJSON", kSubject | kItems | kItemName | kStored | kFrame, [&] {
                           const std::string json = TextResults(
                               Rpc(Doc(unid) + "/rtitems/Body/rpc?save=no", {R"(rti.getJSON {"itemList":"*"})"}));
                           // The "export" reader is otherwise given complete HTTP answers, so a
                           // status line and a content type naming UTF-8 are put in front of the
                           // bare JSON text.
                           return SavedText("export", "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + json);
                       }});

    std::string charset;
    for (const Output& out : outputs) {
        const std::string wanted = out.name.find("utf-8") != std::string::npos ? "utf-8" : "iso-8859-1";
        // The setting starts out empty, so the first output sets it. After that vadav.ini is
        // rewritten just when the wanted set changes, in either direction: the books and archives
        // listed after the utf-8 pages switch it back to iso-8859-1.
        if (wanted != charset) UsePages(charset = wanted);
        SCOPED_TRACE(out.name);
        const std::string text = Blanks(out.read());
        for (const StoredKind& kind : kStoredKinds) {
            if (out.shows & kind.where) {
                EXPECT_NE(text.find(Marked(kind.label)), std::string::npos) << kind.label << " in:\n" << text;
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
    // Each set is given a text it can hold completely: ISO-8859-1 has ü, ß and ¶, windows-1252 has
    // the euro sign and the dash as well, and UTF-8 carries the full text. That way the checks
    // below can ask for an exact match in all three.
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
    // mkdir -p accepts folders that exist already, so this test can run alone or after another
    // that made them.
    ASSERT_EQ(system(("mkdir -p '" + data_->file("import") + "' '" + data_->file("export") + "'").c_str()), 0);
    // The whole output is returned even when the command fails, and the failure is recorded with
    // it. If the command cannot be started at all, nothing is read and the status counts as -1.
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
        // The tool's answer names the new memo after " into ", which is six characters long; the
        // 32 that follow are its UNID.
        const size_t into = imported.find(" into ");
        ASSERT_NE(into, std::string::npos) << imported;
        const std::string unid = imported.substr(into + 6, 32);

        struct Output {
            const char* name;
            std::function<std::string()> read;
        };
        // The exported files are named after the character set, so one message's files do not
        // overwrite another's.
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
                 // The check prints the HTML part as a JSON string after "htmltext " (nine
                 // characters). cJSON_Parse reads that one value and ignores the lines after it.
                 // Without such a line the check's own output is used in its place, so a failure
                 // shows what was printed.
                 const size_t at = read.find("htmltext ");
                 cJSON* html = at == std::string::npos ? nullptr : cJSON_Parse(read.substr(at + 9).c_str());
                 const std::string text = cJSON_IsString(html) ? SavedText("fragment", html->valuestring) : read;
                 cJSON_Delete(html);
                 // What the check prints ahead of its date line is kept as it is, and the HTML
                 // part follows as read by a page reader. Without a date line find gives npos and
                 // the whole output is kept.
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
    // REST and RPC are enabled for the new database before the next call, which reaches it over
    // JSON-RPC.
    auto [enabled, enabledStatus] = Admin({"config-db", "tolvoconfig.nsf", "*", "titled.nsf", "--enable", "REST,RPC"});
    ASSERT_EQ(enabledStatus, 0) << enabled;
    EXPECT_EQ(TextResults(Rpc("/titled.nsf/api/tolvo/rpc", {"db.getTitle"})), T + "\n");

    // A design file (UTF-8, as JSON is) names a view and titles its column.
    std::ofstream(data_->file("design.json"))
        << "{\"views\":[{\"name\":" << Quoted(T + " 1") << ",\"columns\":[{\"title\":" << Quoted(T)
        << ",\"item\":\"Subject\"}]}]}";
    auto [designed, designStatus] = Admin({"design", "titled.nsf", data_->file("design.json")});
    ASSERT_EQ(designStatus, 0) << designed;
    const std::string listed = Admin({"list", "titled.nsf"}).first;
    // The line end is part of the search, so the name must stop after " 1". The database's own
    // title, listed in the same output, lacks the " 1" and cannot match.
    EXPECT_NE(listed.find("$TITLE=" + T + " 1\n"), std::string::npos) << listed;

    // The memo of the samples whose first graphic is a picture of its own.
    const std::string list = Admin({"list", "richtext.nsf"}).first;
    const size_t line = list.find("Subject=Sample: links, images and attachments");
    ASSERT_NE(line, std::string::npos) << list;
    // The search runs back from the subject to the line end before it, and one further is the
    // start of the line. On the first line rfind gives npos, and adding 1 wraps to 0, which is
    // right as well. The UNID starts at column 22 of the listing.
    const std::string memo = list.substr(list.rfind('\n', line) + 1).substr(22, 32);  // "NOTEID  class CLAS  UNID"
    ASSERT_EQ(system(("mkdir -p '" + data_->file("export") + "'").c_str()), 0);
    const std::string name = "b\xC3\xAFld " + T + ".gif";
    EXPECT_EQ(TextResults(Rpc(Doc(memo) + "/rpc?save=no",
                              {R"(doc.defineRTChunk {"definition":"Graphic 1"})",
                               "rtc.exportGraphic {\"pathname\":" + Quoted(name) + "}"})),
              name + "\n");
    // A file that is missing or empty reads as "", so this asks for a file with content under the
    // exact UTF-8 name.
    EXPECT_NE(ReadFile(data_->file("export/" + name)).substr(0, 4), "");
    // A chunk with no picture exports nothing, says so, and the name's
    // folders are not made.
    const Answer none = Request("POST", Doc(memo) + "/rpc?save=no",
                                R"([{"jsonrpc":"2.0","method":"doc.defineRTChunk","params":{"definition":"Paragraph 1"},"id":1},)"
                                R"({"jsonrpc":"2.0","method":"rtc.exportGraphic","params":{"pathname":"<b>x</b>/y.gif"},"id":2}])");
    EXPECT_EQ(none.status, 500) << none.body;
    EXPECT_NE(none.body.find(R"("code": -32603)"), std::string::npos) << none.body;
    // The slash in "</b>" separates folders, so the path given is "<b>x<", then "b>", then y.gif.
    // The first of these would be the folder made in the export folder.
    EXPECT_FALSE(std::filesystem::exists(data_->file("export/<b>x<")));
}

// A user named on tolvo-admin's command line is the user the stored names
// name, in the one form they are stored in (LMBCS): an access list's entries
// let in those they name and no one else, and so does a memo's reader item
// written over REST, for every command that takes --user.
TEST_F(TextEdges, UsersNamedOnTheCommandLine) {
    if (tolvo::test::AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    const std::string named = "CN=J\xC3\xBCrgen Gro\xC3\x9F/O=Tolvo";  // CN=Jürgen Groß/O=Tolvo
    const std::string plain = "CN=Plain Editor/O=Tolvo";
    // With no access by default, a user gets into this database through an entry of its own in the
    // access list. That makes the commands below a test of how the names are matched.
    const auto [created, createStatus] = Admin({"create", "people.nsf", "--default", "noaccess"});
    ASSERT_EQ(createStatus, 0) << created;
    // Named in UTF-8 on the command line, as an administrator types them.
    const auto [added, addStatus] =
        Admin({"user-add", "J\xC3\xBCrgen Gro\xC3\x9F/Tolvo", "--short", "j\xC3\xBCrgen", "--no-password"});
    ASSERT_EQ(addStatus, 0) << added;
    for (const std::string& name : {named, plain}) {
        const auto [said, status] = Admin({"acl-set", "people.nsf", name, "editor"});
        ASSERT_EQ(status, 0) << said;
    }
    const auto [listed, listStatus] = Admin({"acl", "people.nsf"});
    EXPECT_EQ(listStatus, 0);
    // The nine blanks fix the column the level starts in. The name is 22 characters but 24 bytes,
    // so counting it another way when padding would shift the level and fail here.
    EXPECT_NE(listed.find(named + std::string(9, ' ') + "editor"), std::string::npos) << listed;
    ASSERT_EQ(system(("mkdir -p '" + data_->file("import") + "'").c_str()), 0);
    const std::string mail = data_->file("import/people.eml");
    const std::string made = "python3 '" + tolvo::test::SourceDir() + "/tests/export/make_mail.py' text '" + mail +
                             "' '" + Marked("people") + "' utf-8 plain base64 '" + Marked("people") + "'";
    ASSERT_EQ(system(made.c_str()), 0);
    const auto [imported, importStatus] = Admin({"import-mime", "people.nsf", "new", mail});
    ASSERT_EQ(importStatus, 0) << imported;
    const std::string letter = imported.substr(imported.find(" into ") + 6, 32);
    // This memo lies in richtext.nsf and is guarded by its Readers item, while the letter above
    // lies in people.nsf and is guarded by the access list. The same users are tried against both.
    const std::string memo =
        NewMemo(R"({"Form":"Memo","Subject":)" + Quoted(Marked("readers")) +
                R"(,"Body":{"type":"html","content":"<p>only for some</p>"},"Readers":{"type":"readers","content":[)" +
                Quoted(named) + "," + Quoted(plain) + "]}}");
    ASSERT_EQ(memo.size(), 32u);

    // The refused names are near misses: one has plain letters in place of ü and ß, the other is
    // the common name without its organization. Matching must neither strip accents nor complete a
    // name.
    const struct {
        std::string user;
        bool admitted;
    } users[] = {{named, true},
                 {plain, true},
                 {"j\xC3\xBCrgen", true},  // his short name, through the directory
                 {"CN=Jurgen Gross/O=Tolvo", false},
                 {"J\xC3\xBCrgen Gro\xC3\x9F", false}};
    // The counter gives each user files of its own, so a page exported for an admitted user cannot
    // be mistaken for one made for a refused user.
    int run = 0;
    for (const auto& u : users) {
        SCOPED_TRACE(u.user);
        const std::string out = data_->file("tmp/user" + std::to_string(++run));
        const std::vector<std::vector<std::string>> commands = {
            {"import-mime", "people.nsf", "new", mail},
            {"export", "people.nsf", letter, "Body", "--mime", out + ".eml"},
            {"richtext", "people.nsf", letter, "Body", "Everything", "--records"},
            {"export", "richtext.nsf", memo, "Body", "--html", out + ".html"},
        };
        // The words are copied for each round because --user is appended to them. A refusal has to
        // be exit status 1 exactly; another failure code would not pass for one.
        for (std::vector<std::string> words : commands) {
            SCOPED_TRACE(words[0] + " " + words[1]);
            words.insert(words.end(), {"--user", u.user});
            const auto [said, status] = Admin(words);
            EXPECT_EQ(status, u.admitted ? 0 : 1) << said;
        }
        // A view's pages: the memo's among them only for its readers.
        const auto [said, status] = Admin({"export-view", "richtext.nsf", "Memos", "--html", out, "--user", u.user});
        // Exporting the view succeeds for refused users too. What differs is whether the memo's
        // page is among the files written.
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(std::ifstream(out + "_" + memo + ".html").good(), u.admitted);
    }
}

// A text of 65,535 bytes or more is appended whole, in text records that
// each end on a whole character.
TEST_F(TextEdges, LongTextsAppendedWhole) {
    // An é is two bytes, so 33,000 of them make 66,000 bytes, past the limit. As 65,535 is odd, a
    // cut at exactly that many bytes would split a character; the 70,000 plain letters test the
    // length alone.
    std::string accents;
    for (int i = 0; i < 33000; ++i) accents += "\xC3\xA9";
    for (const std::string& text : {std::string(70000, 'a'), accents}) {
        SCOPED_TRACE(text.substr(0, 2));
        const std::string unid = NewMemo(R"({"Form":"Memo","Subject":"long"})");
        ASSERT_EQ(unid.size(), 32u);
        // The memo was made without a Body, so the text is appended to a rich-text item that the
        // request did not supply.
        Rpc(Doc(unid) + "/rtitems/Body/rpc", {"rtc.appendText {\"text\":" + Quoted(text) + "}"});
        const std::string page = SavedText("answer", Request("GET", Doc(unid) + "/rtitems/Body?format=html").raw);
        // The first two bytes are one whole é or two letters "a". Their first appearance in the
        // page is taken as the start of the text, and the comparison below runs over its full
        // length from there.
        const size_t at = page.find(text.substr(0, 2));
        ASSERT_NE(at, std::string::npos) << page.substr(0, 300);
        EXPECT_EQ(page.compare(at, text.size(), text), 0);
        EXPECT_EQ(page.find(text + text.substr(0, 2)), std::string::npos);  // once, no more
    }
}

}  // namespace
