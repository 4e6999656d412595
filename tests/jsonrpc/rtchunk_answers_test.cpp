// What the chunk's methods answer and leave on the sample memos, through the
// real filter and the in-process host: attributes set on a table reach the
// page, formulas set by name are stored, and work the chunk refuses is
// answered with an error object while the stored item stays as it was.
#include "fixture_richtext.h"
#include "richtext_rpc.h"

#include <fstream>
#include <vector>

namespace tolvo::test {
namespace {

class RtcAnswerTest : public RichTextRpcTest {
protected:
    // The calls as one batch at the memo's document route, each "method" or
    // "method params"; the answers' codes as Codes() gives them.
    std::string Batch(const std::string& memo, const std::vector<std::string>& calls,
                      const std::string& query = "") {
        return Codes(Post(memo, JSONRPCBatchBody(calls), "", query).body);
    }
    // The memo's Body rendered by a request that saves nothing.
    std::string Page(const std::string& memo) {
        return TextResult(
            Post(memo, R"({"jsonrpc":"2.0","id":1,"method":"rtc.generateHTML","params":{}})", "", "?save=no").body);
    }
    // The stored Body's values.
    std::vector<Bytes> Stored(const std::string& memo) {
        std::vector<Bytes> values;
        Reload(memo, [&](NOTEHANDLE note) { values = ItemValues(note, "Body"); });
        return values;
    }
};

// An identity and a style set on a table stand where the page writer reads
// them: the rendered table carries both.
TEST_F(RtcAnswerTest, TableAttributesReachThePage) {
    const std::string memo = "Sample: A table";
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Table 1"})",
                           R"(rtc.setHTMLValue {"tagname":"id","value":"grid","targetType":"Table"})",
                           R"(rtc.setHTMLValue {"tagname":"style","value":"color:red","targetType":"Table"})",
                           R"(rtc.getHTMLValue {"tagname":"id","targetType":"Table"})"}),
              "[=0 =null =null =\"grid\"]");
    const std::string page = Page(memo);
    const size_t table = page.find("<table");
    ASSERT_NE(table, std::string::npos) << page;
    const std::string tag = page.substr(table, page.find('>', table) - table);
    EXPECT_NE(tag.find("grid"), std::string::npos) << tag;
    EXPECT_NE(tag.find("color:red"), std::string::npos) << tag;
}

// A hide formula set by name is stored compiled, read back as its text, and
// the page leaves the hidden paragraph out; set twice, the item keeps its
// size (the paragraph's definition is renumbered, not added again).
TEST_F(RtcAnswerTest, HideFormulaIsStoredAndHides) {
    const std::string memo = "Sample: Lists and sections";
    const std::string before = Page(memo);
    ASSERT_NE(before.find("Centred heading"), std::string::npos) << before;
    const std::string set = R"(rtc.setHideFormula {"HideFormula":"@True"})";
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Paragraph 2"})", set, "rtc.getHideFormula"}),
              "[=0 =null =\"@True\"]");
    auto size = [&] {
        size_t n = 0;
        for (const Bytes& value : Stored(memo)) n += value.size();
        return n;
    };
    const size_t once = size();
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Paragraph 2"})", set}), "[=0 =null]");
    EXPECT_EQ(size(), once);
    const std::string page = Page(memo);
    EXPECT_EQ(page.find("Centred heading"), std::string::npos) << page;
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Paragraph 3"})", "rtc.getHideFormula"}),
              "[=0 =\"\"]");
}

// Work the chunk refuses is answered with an error object that names it,
// never as done, and the stored item stays as it was; the same calls with
// usable values are done and answered as before.
TEST_F(RtcAnswerTest, RefusedWorkIsAnErrorAndChangesNothing) {
    const std::string memo = "Sample: A table";
    const struct {
        const char* definition;
        const char* call;
    } refused[] = {
        {"Everything", R"(rtc.appendTable {"rowCount":256,"columnCount":2})"},
        {"Everything", R"(rtc.appendTable {"rowCount":2,"columnCount":65})"},
        {"Everything", R"(rtc.appendTable {"rowCount":0,"columnCount":2})"},
        {"Everything", R"(rtc.insertTable {"rowCount":2,"columnCount":0})"},
        {"Everything", R"(rtc.appendTable {"rowCount":2,"columnCount":2,"tableProperties":"HideFormula='@If('"})"},
        {"Table 1", R"(rtc.appendRow {"rowToCopy":200})"},
        {"Paragraph 1", R"(rtc.insertRow {"col1":"zz"})"},
        {"Everything", R"(rtc.appendHotspot {"hotspotType":"ACTION FORMULA","value":"@If("})"},
        {"Everything", R"(rtc.appendHotspot {"hotspotType":"NOSUCHKIND","value":"1"})"},
        {"Everything", R"j(rtc.appendHotspot {"hotspotType":"POPUP JAVASCRIPT","value":"alert(1)"})j"},
        {"Everything", R"(rtc.appendLayer {"top":"1 px","left":"2px","height":"3px","width":"4px"})"},
        {"Everything", R"(rtc.appendLayer {"top":"1px","left":"2px","height":"3px","width":"4px","hideFormula":"@If("})"},
        {"Everything", R"(rtc.appendLink {"hyperlinkText":"Grüße","repIdOrURL":""})"},
        {"Everything", R"(rtc.insertLink {"hyperlinkText":"x","repIdOrURL":""})"},
        {"Paragraph 1", R"(rtc.makeLink {"repIdOrURL":"","popupText":"Grüße"})"},
    };
    const auto before = Stored(memo);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.call);
        const std::string call = c.call;
        const size_t blank = call.find(' ');
        const std::string body =
            std::string(R"([{"jsonrpc":"2.0","id":1,"method":"doc.defineRTChunk","params":{"definition":")") +
            c.definition + R"("}},{"jsonrpc":"2.0","id":2,"method":")" + call.substr(0, blank) +
            R"(","params":)" + call.substr(blank + 1) + "}]";
        const tolvo::host::HttpResponse r = Post(memo, body);
        EXPECT_EQ(Codes(r.body), "[=0 -32602]") << r.body;
        EXPECT_NE(r.body.find("Invalid parameters for request method"), std::string::npos) << r.body;
        EXPECT_EQ(Stored(memo), before);
    }
    // Usable values are done: a table, a row, a hotspot, a layer and a link.
    EXPECT_EQ(Batch(memo, {R"(rtc.appendTable {"rowCount":2,"columnCount":2,"col1":"Grüße"})",
                           R"(rtc.appendHotspot {"hotspotType":"ACTION FORMULA","value":"@True","title":"Go"})",
                           R"(rtc.appendLayer {"top":"1px","left":"2px","height":"3px","width":"4px"})",
                           R"(rtc.appendLink {"hyperlinkText":"東京","repIdOrURL":"https://example.org/"})",
                           R"(rtc.getCount {"targetType":"Table"})", R"(rtc.getCount {"targetType":"NoSuchType"})"}),
              "[=null =null =null =null =2 -32602]");
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Table 1"})", R"(rtc.appendRow {"rowToCopy":1})"}),
              "[=0 =false]");
    const std::string page = Page(memo);
    // The page is written in ASCII with character references.
    EXPECT_NE(page.find("&#26481;&#20140;"), std::string::npos) << page;
    EXPECT_NE(page.find("https://example.org/"), std::string::npos) << page;
}

// A file attached under its own name beyond ASCII keeps that name: in the
// link's address and in its title.
TEST_F(RtcAnswerTest, AttachedFileKeepsItsName) {
    const std::string memo = "Sample: A table";
    ASSERT_EQ(system(("mkdir -p '" + data_.path() + "/import'").c_str()), 0);
    std::ofstream(data_.path() + "/import/Grüße €.txt") << "Grüße aus Köln\n";
    EXPECT_EQ(Batch(memo, {R"(rtc.appendFileAttachment {"pathname":"Grüße €.txt"})"}), "[=null]");
    const std::string page = Page(memo);
    EXPECT_NE(page.find("/$FILE/Gr%C3%BC%C3%9Fe%20%E2%82%AC.txt"), std::string::npos) << page;
    EXPECT_NE(page.find("title=\"Gr&#252;&#223;e &#8364;.txt\""), std::string::npos) << page;
}

// Merged cells show the bottom-right cell's text; the covered cells keep
// theirs, hidden, and splitting the cells shows it again: nothing is lost.
TEST_F(RtcAnswerTest, TextOfMergedCellsComesBackWhenSplit) {
    const std::string memo = "Sample: A table";
    ASSERT_NE(Page(memo).find(">Apple<"), std::string::npos);
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Table 1"})",
                           R"(rtc.mergeCells {"top":2,"left":1,"bottom":2,"right":2})"}),
              "[=0 =true]");
    std::string page = Page(memo);
    EXPECT_EQ(page.find(">Apple<"), std::string::npos) << page;
    EXPECT_NE(page.find(">Red<"), std::string::npos) << page;
    EXPECT_NE(page.find("colspan"), std::string::npos) << page;
    EXPECT_EQ(Batch(memo, {R"(doc.defineRTChunk {"definition":"Table 1"})", "rtc.splitCells"}), "[=0 =null]");
    page = Page(memo);
    EXPECT_NE(page.find(">Apple<"), std::string::npos) << page;
    EXPECT_NE(page.find(">Red<"), std::string::npos) << page;
}

}  // namespace
}  // namespace tolvo::test
