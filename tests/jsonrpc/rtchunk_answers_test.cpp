// What the chunk's methods answer and leave on the sample memos, through the
// real filter and the in-process host: attributes set on a table reach the
// page, formulas set by name are stored, and work the chunk refuses is
// answered with an error object while the stored item stays as it was.
#include "fixture_richtext.h"
#include "richtext_rpc.h"

#include <vector>

namespace tolvo::test {
namespace {

class RtcAnswerTest : public RichTextRpcTest {
protected:
    // The calls as one batch at the memo's document route, each "method" or
    // "method params"; the answers' codes as Codes() gives them.
    std::string Batch(const std::string& memo, const std::vector<std::string>& calls,
                      const std::string& query = "") {
        std::string body = "[";
        for (size_t i = 0; i < calls.size(); ++i) {
            const size_t blank = calls[i].find(' ');
            body += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i + 1) +
                    R"(,"method":")" + calls[i].substr(0, blank) + "\"";
            if (blank != std::string::npos) body += R"(,"params":)" + calls[i].substr(blank + 1);
            body += "}";
        }
        return Codes(Post(memo, body + "]", "", query).body);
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

}  // namespace
}  // namespace tolvo::test
