// The chunk's adding, reading and changing methods through the real filter
// and the in-process host, at the document and item rpc routes of a
// rich-text database: tables and rows, text, breaks, paragraphs, layers,
// fields from JSON and imported files (only from the import folder), the
// target steps and counts, the rendered page gathered from the event text,
// and the changes that must leave the item as it was. Every answer is read
// with a strict parser; "unchanged" is checked by a new request.
#include "../filter/filter_fixture.h"
#include "../filter/stage_fixture.h"
#include "../filter/tolvo_setup.h"
#include "fixture_richtext.h"
#include "host_driver.h"
#include "json_strict.h"
#include "rich_text_soundness.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ParseJSONStrictly;
using tolvo::test::RichText;

namespace {

size_t Occurrences(const std::string& text, const std::string& portion) {
    size_t n = 0;
    for (size_t at = text.find(portion); at != std::string::npos; at = text.find(portion, at + 1)) ++n;
    return n;
}

class ChunkEditTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        ASSERT_EQ(VadavDbCreate("richtext.nsf", "Rich Text", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
        RichText plain;
        plain.pardef().pabref(1).text("Hello");
        plain_ = Memo(db, plain);
        for (int tables : {2, 3}) {
            RichText rt;
            rt.pardef().pabref(1).text("intro");
            for (int t = 1; t <= tables; ++t) {
                const std::string n = std::to_string(t);
                rt.para()
                    .tableBegin()
                    .cell()
                    .pabref(1)
                    .text("t" + n + "a")
                    .cell()
                    .pabref(1)
                    .text("t" + n + "b")
                    .tableEnd();
                rt.para().pabref(1).text("after" + n);
            }
            (tables == 2 ? two_ : three_) = Memo(db, rt);
        }
        RichText linked;
        linked.pardef()
            .pabref(1)
            .text("see ")
            .linkExport2(tolvo::test::MakeNoteLink(7), "Old popup")
            .text(" there");
        linked_ = Memo(db, linked);
        NSFDbClose(db);
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "richtext.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        LoadFilter();
    }

    static std::string Memo(DBHANDLE db, const RichText& body) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        EXPECT_EQ(body.appendTo(note, "Body"), NOERROR);
        return tolvo::test::UnidText(tolvo::test::SaveNote(note));
    }

    static std::string DocUrl(const std::string& unid) {
        return "/richtext.nsf/api/tolvo/documents/" + unid + "/rpc";
    }
    static std::string ItemUrl(const std::string& unid) {
        return "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body/rpc";
    }

    HttpResponse Post(const std::string& url, const std::string& body) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers.push_back({"Content-Type", "application/json"});
        return driver_->Run(request);
    }

    // The answers of the calls, one batch, each as "=JSON" of its result or
    // its error code; a call is "method" or "method params".
    std::vector<std::string> Batch(const std::string& url, const std::vector<std::string>& calls) {
        HttpResponse r = Post(url, tolvo::test::JSONRPCBatchBody(calls));
        std::vector<std::string> out;
        cJSON* root = ParseJSONStrictly(r.body);
        EXPECT_TRUE(cJSON_IsArray(root)) << r.body;
        if (!root) return out;
        for (const cJSON* o = root->child; o; o = o->next) {
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
            const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
            if (error) {
                out.push_back(std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint));
            } else {
                char* text = cJSON_PrintUnformatted(result);
                out.push_back(std::string("=") + (text ? text : "?"));
                cJSON_free(text);
            }
        }
        cJSON_Delete(root);
        return out;
    }
    // One call alone.
    std::string One(const std::string& url, const std::string& call) {
        std::vector<std::string> out = Batch(url, {call});
        return out.empty() ? "(none)" : out[0];
    }
    // The item rendered by a fresh request (the text of the result).
    std::string Page(const std::string& unid) {
        std::string answer = One(DocUrl(unid) + "?save=no", "rtc.generateHTML {}");
        cJSON* text = cJSON_Parse(answer.substr(answer.empty() ? 0 : 1).c_str());
        std::string html = cJSON_IsString(text) ? text->valuestring : "(no text: " + answer + ")";
        cJSON_Delete(text);
        return html;
    }
    // The stored Body's values, each with its type word.
    static std::vector<tolvo::test::Bytes> Stored(const std::string& unid) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        UNID id{};
        UNIDFromUNIDString(&id, unid.c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
        std::vector<tolvo::test::Bytes> values = tolvo::test::ItemValues(note, "Body");
        NSFNoteClose(note);
        NSFDbClose(db);
        return values;
    }
    std::string Count(const std::string& unid, const char* type = "Table") {
        return One(DocUrl(unid) + "?save=no", std::string(R"(rtc.getCount {"targetType":")") + type + "\"}");
    }

    std::string plain_, two_, three_, linked_;
};

TEST_F(ChunkEditTest, TablesAndRows) {
    const auto before = Stored(plain_);
    ASSERT_NE(Page(plain_).find("Hello"), std::string::npos);
    // No table for counts that are missing or out of range: refused with an error.
    for (const char* params :
         {"", R"( {"rowCount":256,"columnCount":2})", R"( {"rowCount":2,"columnCount":65})"}) {
        EXPECT_EQ(One(DocUrl(plain_), std::string("rtc.insertTable") + params), "-32602") << params;
        EXPECT_EQ(Count(plain_), "=0") << params;
    }
    EXPECT_EQ(Stored(plain_), before);

    EXPECT_EQ(One(DocUrl(plain_),
                  R"(rtc.appendTable {"rowCount":3,"columnCount":2,"col1":"Width=1in","col2":"Width=2in"})"),
              "=null");
    EXPECT_EQ(Count(plain_), "=1");
    std::string page = Page(plain_);
    EXPECT_EQ(Occurrences(page, "<tr"), 3u) << page;
    EXPECT_LT(page.find("Hello"), page.find("<table")) << page;  // after the chunk

    // Rows: params are required; a table chunk takes a row, a paragraph none.
    EXPECT_EQ(One(DocUrl(three_), "rtc.appendRow"), "-32602");
    EXPECT_EQ(Batch(DocUrl(three_), {R"(doc.defineRTChunk {"definition":"Table 1"})", "rtc.appendRow {}",
                                     R"(rtc.getCount {"targetType":"Row"})"}),
              (std::vector<std::string>{"=0", "=false", "=2"}));
    const auto plainNow = Stored(plain_);
    EXPECT_EQ(Batch(DocUrl(plain_),
                    {R"(doc.defineRTChunk {"definition":"Paragraph 1"})", R"(rtc.insertRow {"col1":"zz"})"}),
              (std::vector<std::string>{"=0", "-32602"}));
    EXPECT_EQ(Stored(plain_), plainNow);
    // Inserted before a row chunk, appended after it.
    EXPECT_EQ(Batch(DocUrl(three_), {R"(doc.defineRTChunk {"definition":"Table 2; Row 1"})",
                                     R"(rtc.insertRow {"col1":"newFirst"})"}),
              (std::vector<std::string>{"=0", "=false"}));
    page = Page(three_);
    ASSERT_NE(page.find("newFirst"), std::string::npos) << page;
    EXPECT_LT(page.find("after1"), page.find("newFirst")) << page;
    EXPECT_LT(page.find("newFirst"), page.find("t2a")) << page;
    // A copied row takes the located row's texts, not the given ones.
    EXPECT_EQ(Batch(DocUrl(two_), {R"(doc.defineRTChunk {"definition":"Table 2"})",
                                   R"(rtc.appendRow {"copyContents":true,"col1":"given"})",
                                   R"(rtc.appendRow {"rowToCopy":1,"col1":"cellText"})",
                                   R"(rtc.getCount {"targetType":"Row"})"}),
              (std::vector<std::string>{"=0", "=false", "=false", "=3"}));
    page = Page(two_);
    EXPECT_EQ(page.find("given"), std::string::npos) << page;
    EXPECT_EQ(Occurrences(page, "t2a"), 2u) << page;
    EXPECT_EQ(Occurrences(page, "t1a"), 1u) << page;
    EXPECT_NE(page.find("cellText"), std::string::npos) << page;
}

TEST_F(ChunkEditTest, InsertsGoBeforeAndAppendsAfter) {
    const auto before = Stored(plain_);
    const struct {
        const char* call;
        const char* answer;
    } unchanged[] = {
        {"rtc.insertText {}", "-32602"},
        {R"(rtc.insertText {"fontSpecs":"Bold"})", "-32602"},
        {"rtc.appendParagraph", "-32602"},
        {R"(rtc.appendParagraph {"paragraphStyle":"","hideFormula":"@If("})", "=false"},
        {R"(rtc.appendLayer {"top":"1px","left":"2px","height":"3px"})", "-32602"},
        {R"(rtc.appendLayer {"top":"1 px","left":"2px","height":"3px","width":"4px"})", "-32602"},
        {R"(rtc.appendFieldsWithJSON {"jsondef":"[]"})", "-32602"},
        {R"(rtc.appendFieldsWithJSON {"jsondef":"","properties":""})", "=\"\""},
        {R"(rtc.appendLink {"hyperlinkText":"x"})", "-32602"},
        {R"(rtc.appendHotspot {"hotspotType":"BUTTON"})", "-32602"},
        {R"(rtc.appendResource {"resourceType":"IMAGE"})", "-32602"},
        {R"(rtc.appendResource {"resourceType":"SOUND","resourceName":"a"})", "-32602"},
        {"rtc.appendFormBody {}", "-32602"},
        {"rtc.appendAnchor {}", "-32602"},
        {"rtc.appendImportFile {}", "-32602"},
        {R"(rtc.appendImportFile {"pathname":"../x"})", "-32602"},
        {R"(rtc.insertImportFile {"pathname":"/etc/passwd"})", "-32602"},
        {R"(rtc.appendFileAttachment {"pathname":"../secret.txt"})", "-32602"},
        {"rtc.appendField {}", "-32602"},
        {"rtc.appendRenderedNote {}", "=null"},
        {R"(rtc.appendRenderedNote {"handle":77777,"renderWithForm":"Memo"})", "=null"},
    };
    for (const auto& c : unchanged) {
        EXPECT_EQ(One(DocUrl(plain_), c.call), c.answer) << c.call;
        EXPECT_EQ(Stored(plain_), before) << c.call;
    }
    // A JSON text that does not parse is answered with the parser's place; so
    // is one whose value holds a NUL, which would otherwise be cut there. The
    // place is the caller's own text, beyond ASCII too.
    const struct {
        const char* call;
        const char* error;  // the parser's place, or null for any
    } unparsed[] = {
        {R"(rtc.appendFieldsWithJSON {"jsondef":"{\"a\" 1}","properties":""})", "1}"},
        {R"(rtc.appendFieldsWithJSON {"jsondef":"{\"a\":\"x\\u0000y\"}","properties":""})", nullptr},
        {R"(rtc.appendFieldsWithJSON {"jsondef":"{\"a\" Grüße € 東京 😀 \"}","properties":""})",
         "Grüße € 東京 😀 \"}"},
    };
    for (const auto& c : unparsed) {
        const std::string bad = One(DocUrl(plain_), c.call);
        cJSON* parsed = ParseJSONStrictly(bad.substr(1));
        ASSERT_TRUE(cJSON_IsString(parsed)) << bad;
        cJSON* inner = ParseJSONStrictly(parsed->valuestring);
        const cJSON* error = cJSON_GetObjectItem(cJSON_GetObjectItem(inner, "@parser"), "@error");
        EXPECT_TRUE(cJSON_IsString(error)) << bad;
        if (c.error && cJSON_IsString(error)) {
            EXPECT_STREQ(error->valuestring, c.error) << bad;
        }
        cJSON_Delete(inner);
        cJSON_Delete(parsed);
        EXPECT_EQ(Stored(plain_), before) << c.call;
    }

    EXPECT_EQ(Batch(DocUrl(plain_),
                    {"rtc.appendTabs", R"(rtc.insertText {"text":"First"})",
                     R"(rtc.appendText {"text":"Last"})", R"(rtc.appendParagraph {"paragraphStyle":""})"}),
              (std::vector<std::string>{"=null", "=null", "=null", "=true"}));
    const std::string page = Page(plain_);
    ASSERT_NE(page.find("First"), std::string::npos) << page;
    EXPECT_LT(page.find("First"), page.find("Hello")) << page;
    EXPECT_LT(page.find("Hello"), page.find("Last")) << page;
}

TEST_F(ChunkEditTest, ImportsOnlyFromTheImportFolder) {
    ASSERT_EQ(system(("mkdir -p '" + data_.path() + "/import'").c_str()), 0);
    std::ofstream(data_.path() + "/import/note.txt") << "Imported words\n";
    std::ofstream(data_.path() + "/outside.txt") << "Outside words\n";
    const auto before = Stored(plain_);
    for (const char* path : {"../outside.txt", "import/../../outside.txt", "missing.txt"}) {
        EXPECT_EQ(One(DocUrl(plain_), std::string(R"(rtc.appendImportFile {"pathname":")") + path + "\"}"),
                  "-32602");  // refused, not answered as done
        EXPECT_EQ(Stored(plain_), before) << path;
    }
    EXPECT_EQ(Batch(DocUrl(plain_),
                    {R"(rtc.insertNewLines {"count":2})",
                     R"(rtc.appendImportFile {"pathname":"note.txt","docTypeOverride":"Orvek.txt"})"}),
              (std::vector<std::string>{"=null", "=null"}));
    std::string page = Page(plain_);
    ASSERT_NE(page.find("Imported words"), std::string::npos) << page;
    EXPECT_LT(page.find("Hello"), page.find("Imported words")) << page;

    // Attachments are read from the same folder only.
    const auto withImport = Stored(plain_);
    EXPECT_EQ(One(DocUrl(plain_), R"(rtc.insertFileAttachment {"pathname":"../outside.txt"})"), "-32602");
    EXPECT_EQ(Stored(plain_), withImport);
    EXPECT_EQ(One(DocUrl(plain_),
                  R"(rtc.insertFileAttachment {"pathname":"note.txt","displayFileName":"shown.txt"})"),
              "=null");
    page = Page(plain_);
    ASSERT_NE(page.find("shown.txt"), std::string::npos) << page;
    EXPECT_LT(page.find("shown.txt"), page.find("Hello")) << page;
}

// Rows go into a table the HTML import wrote from a page written elsewhere
// (its pre-table bracket closes before the table begins), through a sub-chunk
// of the request's chunk as well as through a table chunk.
TEST_F(ChunkEditTest, RowsGoIntoAnImportedTable) {
    const char* source = "/usr/share/doc/libffi8/html/Index.html";
    if (!std::ifstream(source)) GTEST_SKIP() << source;
    ASSERT_EQ(system(("mkdir -p '" + data_.path() + "/import' && cp '" + source + "' '" + data_.path() +
                      "/import/page.html'")
                         .c_str()),
              0);
    ASSERT_EQ(One(DocUrl(plain_), R"(rtc.appendImportFile {"pathname":"page.html","docTypeOverride":"Orvek.htm"})"),
              "=null");
    const std::string tables = Count(plain_);
    ASSERT_NE(tables, "=0");
    const auto rows = [&] {
        return Batch(DocUrl(plain_) + "?save=no", {R"(doc.defineRTChunk {"definition":"Table 1"})",
                                                   R"(rtc.getCount {"targetType":"Row"})"})
            .at(1);
    };
    const std::string rowsBefore = rows();
    HttpResponse r = Post(DocUrl(plain_),
                          R"([{"jsonrpc":"2.0","id":1,"method":"rtc.appendRow","subdef":"Table 1",)"
                          R"("params":{"col1":"Grüße € 東京 😀"}}])");
    EXPECT_NE(r.body.find(R"("result")"), std::string::npos) << r.body;
    EXPECT_EQ(Batch(DocUrl(plain_), {R"(doc.defineRTChunk {"definition":"Table 1"})",
                                     R"(rtc.appendRow {"col1":"second"})"}),
              (std::vector<std::string>{"=0", "=false"}));
    const std::string page = Page(plain_);
    EXPECT_NE(page.find("Gr&uuml;&szlig;e &#8364; &#26481;&#20140; &#128512;"), std::string::npos) << page;
    EXPECT_NE(page.find("second"), std::string::npos) << page;
    EXPECT_EQ(Count(plain_), tables);
    EXPECT_EQ(rows(), "=" + std::to_string(std::stoi(rowsBefore.substr(1)) + 2));
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    UNID id{};
    UNIDFromUNIDString(&id, plain_.c_str(), 0, 0, 0);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
    EXPECT_SOUND_NOTE(note);
    NSFNoteClose(note);
    NSFDbClose(db);
}

TEST_F(ChunkEditTest, StepsCountsAndReads) {
    EXPECT_EQ(One(DocUrl(two_), "rtc.getNextTarget"), "-32602");
    const std::string define = R"(doc.defineRTChunk {"definition":"Table 1"})";
    std::vector<std::string> steps =
        Batch(DocUrl(two_) + "?save=no",
              {define, "rtc.getNextTarget {}", "rtc.generateHTML {}", "rtc.getNextTarget {}"});
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1], "=true");
    EXPECT_NE(steps[2].find("t2a"), std::string::npos) << steps[2];
    EXPECT_EQ(steps[2].find("t1a"), std::string::npos) << steps[2];
    EXPECT_EQ(steps[3], "=false");
    steps = Batch(DocUrl(three_) + "?save=no", {define, "rtc.getLastTarget {}", "rtc.generateHTML {}"});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1], "=true");
    EXPECT_NE(steps[2].find("t3a"), std::string::npos) << steps[2];

    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {R"(rtc.getCount {"targetType":"Table"})", "=3"},
        {R"(rtc.getCount {"targetType":"NoSuchType"})", "-32602"},
        {R"(rtc.getCount {"targetType":"Link"})", "-32602"},
        {R"(rtc.getCount {"targetType":"Grüße € 東京 😀"})", "-32602"},
        {R"(rtc.getCount {"targetType":"Hyperlink"})", "=0"},
        {"rtc.getCount {}", "-32602"},
        {"rtc.getCount", "-32602"},
        {R"(rtc.getHTMLValue {"tagname":"src","targetType":"Table"})", "=\"\""},
        {"rtc.getHTMLValue {}", "-32602"},
        {"rtc.getCellBorder {}", "-32602"},
        {"rtc.getTargetProperties {}", "-32602"},
        {"rtc.getTableProperties", "-32602"},
        {"rtc.getPreviousTarget", "-32602"},
        {"rtc.getLastTarget", "-32602"},
        {"rtc.generateHTML", "-32602"},
        {"rtc.fontInUse {}", "-32602"},
        {"rtc.exportGraphic {}", "-32602"},
        // A path refused is a parameter refused, as for attachments and imports.
        {R"(rtc.exportGraphic {"pathname":"../x.gif"})", "-32602"},
        // No graphic in the chunk: nothing exported, said so.
        {R"(rtc.exportGraphic {"pathname":"Grüße € 東京 😀.gif"})", "-32603"},
        {"rtc.fixupGraphics", "-32602"},
        {"rtc.highlightText {}", "-32602"},
        {"rtc.changeTable {}", "-32602"},
        {"rtc.changeParagraph {}", "-32602"},
        // Specifications of which no key is known change nothing: refused.
        {R"(rtc.changeParagraph {"paragraphSpecs":"Grüße=1 € 東京 😀"})", "-32602"},
        {R"(rtc.changeParagraph {"paragraphSpecs":""})", "-32602"},
        {R"(rtc.changeParagraph {"paragraphSpecs":"Colour=red","matchParagraphSpecs":"Justify=left"})", "-32602"},
        // A match of unknown keys would match every paragraph: a mistyped key is refused.
        {R"(rtc.changeParagraph {"paragraphSpecs":"Justify=center","matchParagraphSpecs":"Justfy=right"})", "-32602"},
        {R"(rtc.changeParagraph {"paragraphSpecs":"Justify=center","matchParagraphSpecs":"Grüße=€ 東京 😀"})",
         "-32602"},
        {"rtc.changeFont {}", "-32602"},
        {"rtc.changeDoclinks {}", "-32602"},
        {R"(rtc.changeDoclinks {"popupText":"*NONE*"})", "-32602"},
    };
    const auto before = Stored(three_);
    for (const auto& c : cases) EXPECT_EQ(One(DocUrl(three_), c.call), c.answer) << c.call;
    EXPECT_EQ(Stored(three_), before);
    // One known key among unknown ones is a change.
    EXPECT_EQ(One(DocUrl(three_) + "?save=no", R"(rtc.changeParagraph {"paragraphSpecs":"Justify=center Grüße=€"})"),
              "=null");
    EXPECT_EQ(One(DocUrl(three_) + "?save=no",
                  R"(rtc.changeParagraph {"paragraphSpecs":"Justify=center","matchParagraphSpecs":"Justify=left"})"),
              "=null");

    // The cell's edges: a named one, and all of them for another letter.
    const std::string cell = R"(doc.defineRTChunk {"definition":"Table 1; Row 1; Column 1"})";
    steps = Batch(DocUrl(three_) + "?save=no", {cell, R"(rtc.getCellBorder {"borderEdge":"left"})",
                                                R"(rtc.getCellBorder {"borderEdge":"x"})"});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].find(','), std::string::npos) << steps[1];
    EXPECT_EQ(std::count(steps[2].begin(), steps[2].end(), ','), 3) << steps[2];

    // A target's properties: all of them without a name, one value with one;
    // the table's own the same way.
    steps = Batch(DocUrl(three_) + "?save=no",
                  {define, R"(rtc.getTargetProperties {"targetType":"Table"})",
                   R"(rtc.getTargetProperties {"targetType":"table","propertyName":"RowDisplay"})",
                   R"(rtc.getTableProperties {"propertyName":"TableWidth"})", R"(rtc.getTableProperties {})",
                   R"(rtc.fontInUse {"fontSpecs":"Default Sans Serif"})", R"(rtc.fixupGraphics {})"});
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_NE(steps[1].find("RowDisplay=BASIC "), std::string::npos) << steps[1];
    EXPECT_NE(steps[1].find("TableWidth="), std::string::npos) << steps[1];
    EXPECT_EQ(steps[2], "=\"BASIC\"");
    EXPECT_EQ(steps[3], "=\"TableWidth=FIXED \"");
    EXPECT_EQ(steps[4], steps[1]);
    EXPECT_EQ(steps[5], "=true");
    EXPECT_EQ(steps[6], "=0");
}

TEST_F(ChunkEditTest, RendersThroughTheEventAndChangesNothingItCannot) {
    // The rendered page is the event's text; a caller's own OutputToEvent= stays as given.
    std::string page = Page(three_);
    EXPECT_NE(page.find("<table"), std::string::npos) << page;
    EXPECT_NE(page.find("t3b"), std::string::npos) << page;
    const std::string own = One(
        DocUrl(three_), R"(rtc.generateHTML {"properties":"OutputToEvent='yes' OutputAllToEvent='yes'"})");
    EXPECT_NE(own.find("t3b"), std::string::npos) << own;

    const auto before = Stored(three_);
    EXPECT_EQ(Batch(DocUrl(three_), {R"(doc.defineRTChunk {"definition":"Table 1"})",
                                     R"(rtc.changeTable {"tableProperties":""})",
                                     R"(rtc.changeDoclinks {"replicaID":"","popupText":"*NONE*"})",
                                     R"(rtc.highlightText {"text":"zzz-not-there"})"}),
              (std::vector<std::string>{"=0", "=null", "=null", "=null"}));
    EXPECT_EQ(Stored(three_), before);
}

// A change to a chunk the item does not hold is refused with an error and
// stores nothing; reading it, and the chunk's options, answer as usual.
TEST_F(ChunkEditTest, ChangesToAChunkNotThereAreRefused) {
    const auto before = Stored(three_);
    const std::string missing = R"(doc.defineRTChunk {"definition":"Table 9"})";
    for (const char* change : {"rtc.remove", "rtc.remove {}", R"(rtc.setHideFormula {"HideFormula":"@True"})",
                               R"(rtc.setText {"Text":"Grüße € 東京 😀"})", R"(rtc.setPointSize {"PointSize":14})",
                               R"(rtc.changeFont {"fontSpecs":"Red 14pt"})", "rtc.removeHotspots {}",
                               R"(rtc.makeSection {"title":"x"})", "rtc.splitCells {}"}) {
        EXPECT_EQ(Batch(DocUrl(three_), {missing, change}), (std::vector<std::string>{"=0", "-32602"})) << change;
        EXPECT_EQ(Stored(three_), before) << change;
    }
    EXPECT_EQ(Batch(DocUrl(three_) + "?save=no",
                    {missing, "rtc.getExists", R"(rtc.setCaseSensitive {"CaseSensitive":true})"}),
              (std::vector<std::string>{"=0", "=false", "=null"}));
    // The same changes on a chunk that is there are done.
    EXPECT_EQ(Batch(DocUrl(three_), {R"(doc.defineRTChunk {"definition":"Table 3"})", "rtc.remove"}),
              (std::vector<std::string>{"=0", "=null"}));
    EXPECT_EQ(Count(three_), "=2");
}

// A chunk that is there but holds no action hotspot takes no formula: the
// setter is refused and nothing is stored.
TEST_F(ChunkEditTest, AFormulaWithoutAnActionHotspotIsRefused) {
    const auto before = Stored(three_);
    for (const char* definition : {"Table 1", "Paragraph 1", "Everything"}) {
        const std::string define = std::string(R"(doc.defineRTChunk {"definition":")") + definition + "\"}";
        EXPECT_EQ(Batch(DocUrl(three_), {define, R"(rtc.setActionFormula {"ActionFormula":"\"Grüße € 東京 😀\""})"}),
                  (std::vector<std::string>{"=0", "-32602"}))
            << definition;
        EXPECT_EQ(Stored(three_), before) << definition;
    }
}

TEST_F(ChunkEditTest, DoclinkPopupsBecomeABlank) {
    std::string page = Page(linked_);
    ASSERT_NE(page.find("title=\"Old popup\""), std::string::npos) << page;
    const auto stored = Stored(linked_);
    EXPECT_EQ(One(DocUrl(linked_), R"(rtc.changeDoclinks {"popupText":"*NONE*"})"), "-32602");
    EXPECT_EQ(Stored(linked_), stored);
    EXPECT_EQ(One(DocUrl(linked_), R"(rtc.changeDoclinks {"replicaID":"","popupText":"*NONE*"})"), "=null");
    std::string changed = Page(linked_);
    EXPECT_NE(changed.find("title=\"&nbsp;\""), std::string::npos) << changed;
    // Only the popup changed: the link's target is the same.
    const size_t href = page.find("href=");
    EXPECT_EQ(changed.substr(href, page.find(' ', href) - href),
              page.substr(href, page.find(' ', href) - href));
}

// A Reader's writes are refused by the store: every request of the batch is
// answered with an error object naming the failure (500), nothing stored
// changes; requests that only read write nothing and answer as usual.
TEST_F(ChunkEditTest, AReadersWritesAreRefusedOutLoud) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_READER, 0, nullptr), NOERROR);
    NSFDbClose(db);
    const auto before = Stored(three_);
    const std::string writes = R"([{"jsonrpc":"2.0","method":"rtc.appendText","params":{"text":"Grüße"},"id":1},)"
                               R"({"jsonrpc":"2.0","method":"rtc.appendTable","params":{"rowCount":1,"columnCount":2},"id":"zwei"},)"
                               R"({"jsonrpc":"2.0","method":"rtc.getText","id":3},)"
                               R"({"jsonrpc":"2.0","method":"rtc.appendText","params":{"text":"東京"}}])";
    for (const std::string& url : {ItemUrl(three_), DocUrl(three_)}) {
        SCOPED_TRACE(url);
        HttpResponse r = Post(url, writes);
        EXPECT_EQ(r.status, 500);
        cJSON* root = ParseJSONStrictly(r.body);
        ASSERT_TRUE(cJSON_IsArray(root)) << r.body;
        EXPECT_EQ(cJSON_GetArraySize(root), 3);  // the notification gets none
        for (const cJSON* o = root->child; o; o = o->next) {
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
            ASSERT_NE(error, nullptr) << r.body;
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint, -32603);
            const std::string message = cJSON_GetObjectItemCaseSensitive(error, "message")->valuestring;
            EXPECT_NE(message.find("JSON-RPC error in '" + three_ + "': "), std::string::npos) << message;
        }
        cJSON_Delete(root);
        EXPECT_EQ(Stored(three_), before);
        // A single refused save names its status.
        EXPECT_EQ(One(url, "rti.save {}"), "-32603");
        EXPECT_EQ(Stored(three_), before);
    }
    // Reading writes nothing, so a Reader reads as before.
    EXPECT_EQ(One(DocUrl(three_), "doc.getAuthors {}"), "=\"\"");
    EXPECT_EQ(One(ItemUrl(three_), R"(rtc.getCount {"targetType":"Table"})"), "=3");
    EXPECT_EQ(One("/richtext.nsf/api/tolvo/rpc",
                  R"(db.updateWithJSON {"source_Type":"INLINE","source":"[{\"@unid\":\")" + three_ +
                      R"(\",\"Subject\":\"neu\"}]"})"),
              "-32603");
    EXPECT_EQ(Stored(three_), before);
}

// getText answers every text run of the chunk, beyond one result buffer.
TEST_F(ChunkEditTest, GetTextAnswersTheWholeText) {
    EXPECT_EQ(Batch(ItemUrl(plain_) + "?save=no",
                    {R"(rtc.appendText {"text":" Dear {{name}}, age {{age}} — 東京."})",
                     R"(rtc.replaceTextWithJSON {"jsondef":"{\"name\":\"Zoë 😀\",\"age\":42}","properties":""})",
                     "rtc.getText"})
                  .back(),
              "=\"Hello Dear Zoë 😀, age 42 — 東京.\"");
    // One text of 70,000 bytes, and one of 33,000 "é" (66,000 bytes), each
    // appended whole and read back whole.
    std::string accents;
    for (int i = 0; i < 33000; ++i) accents += "é";
    for (const std::string& text : {std::string(70000, 'x'), accents}) {
        const std::string answer =
            Batch(ItemUrl(plain_) + "?save=no", {R"(rtc.appendText {"text":")" + text + "\"}", "rtc.getText"}).back();
        EXPECT_EQ(answer, "=\"Hello" + text + "\"") << answer.size();
    }
}

TEST_F(ChunkEditTest, ItemRouteSavesUnlessAsked) {
    EXPECT_EQ(One(ItemUrl(plain_) + "?save=no", R"(rtc.appendText {"text":"Bar33"})"), "=null");
    EXPECT_EQ(Page(plain_).find("Bar33"), std::string::npos);
    EXPECT_EQ(One(ItemUrl(plain_), R"(rtc.appendText {"text":"Bar33"})"), "=null");
    EXPECT_NE(Page(plain_).find("Bar33"), std::string::npos);
}

}  // namespace
