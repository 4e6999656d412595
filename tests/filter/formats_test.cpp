// Output format negotiation: the Accept header, the "&format=" key and
// "X-JSON-Format" as a table of inputs against the result kind, names, the
// render properties and the session's Accept copy afterwards.
#include "filter_fixture.h"
#include "temp_data.h"

#include "filter/router_internal.h"

#include <gtest/gtest.h>

#include <string>

using tolvo::test::FakeFilterContext;

namespace {

class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<LSXLsiSession>();
        ctx_ = std::make_unique<FakeFilterContext>(session_.get());
    }
    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    std::unique_ptr<FakeFilterContext> ctx_;
};

const std::string kVideda = " JSONFormat='videda' ";
const std::string kTitles = " FieldTitles='Yes' ";
const std::string k32(32, 'x');
const char kBrowser[] = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avi";

TEST_F(FormatsTest, AcceptThenFormatKeyThenJSON) {
    const struct {
        const char* accept;
        std::string query;  // "(none)": no query string
        const char* jsonFormat;
        DWORD kind;
        const char* name;
        const char* file;
        std::string properties;  // after "Korbane=yes "
        const char* acceptAfter;
    } cases[] = {
        {"", "(none)", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"*/*", "format=csv", "", RESULT_KIND_CSV, "CSV", "result.csv", kTitles, "text/csv"},
        {"*/*", "a=1&FORMAT=CSV&b=2", "", RESULT_KIND_CSV, "CSV", "result.csv", kTitles, "text/csv"},
        {"text/csv", "format=json", "", RESULT_KIND_CSV, "CSV", "result.csv", kTitles, "text/csv"},
        // A format the Accept value takes decides: a browser's (as the server
        // keeps it, cut to 63 characters) names HTML, XHTML and XML.
        {kBrowser, "format=html", "", RESULT_KIND_HTML, "HTML", "result.htm", "", "text/html"},
        {kBrowser, "format=xhtml", "", RESULT_KIND_XHTML, "XHTML", "result.htm", "", "text/xhtml"},
        {kBrowser, "format=json", "", RESULT_KIND_XML, "XML", "result.xml", "", kBrowser},
        {kBrowser, "(none)", "", RESULT_KIND_XML, "XML", "result.xml", "", kBrowser},
        {"text/csv, */*;q=0.1", "format=json", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda,
         "application/json"},
        {"application/xhtml+xml,application/xml;q=0.9", "(none)", "", RESULT_KIND_XML, "XML", "result.xml",
         "", "application/xhtml+xml,application/xml;q=0.9"},
        {"TEXT/HTML", "format=json", "", RESULT_KIND_HTML, "HTML", "result.htm", "", "TEXT/HTML"},
        {"text/html, application/json", "", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda,
         "text/html, application/json"},
        {"text/xhtml", "", "", RESULT_KIND_XHTML, "XHTML", "result.htm", "", "text/xhtml"},
        {"image/png", "format=csv", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, "image/png"},
        {"", "format=html", "", RESULT_KIND_HTML, "HTML", "result.htm", "", "text/html"},
        {"", "format=HTM", "", RESULT_KIND_HTML, "HTML", "result.htm", "", "text/html"},
        {"", "format=htmlx", "", RESULT_KIND_HTML, "HTML", "result.htm", "", "text/html"},
        {"", "format=xhtml", "", RESULT_KIND_XHTML, "XHTML", "result.htm", "", "text/xhtml"},
        {"", "format=xml&x=1", "", RESULT_KIND_XML, "XML", "result.xml", "", "text/xml"},
        {"", "format=json", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, "application/json"},
        {"", "format=jsonp", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=cs", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=csvx", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=htm" + std::string(28, 'x'), "", RESULT_KIND_HTML, "HTML", "result.htm", "",
         "text/html"},
        {"", "format=htm" + std::string(29, 'x'), "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=" + k32, "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        // EPUB is named as such and labelled with its own kind; nothing renders it.
        {"application/epub+zip", "", "", RESULT_KIND_EPUB, "EPUB", "result.epub", "", "application/epub+zip"},
        {"", "format=epub", "", RESULT_KIND_EPUB, "EPUB", "result.epub", "", "application/epub+zip"},
        {"", "format=epubx", "", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        // Flavours: each compares only its own name's characters.
        {"", "", "MongoDB2", RESULT_KIND_JSON, "JSON", "mongodb.json", " JSONFormat='mongodb' ", ""},
        {"", "", "cloudant", RESULT_KIND_JSON, "JSON", "cloudant.json", " JSONFormat='cloudant' ", ""},
        {"", "", "VIDEDA", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "", "ravikx", RESULT_KIND_JSON, "JSON", "ravik.json", " JSONFormat='ravik' ", ""},
        {"", "", "SalesForce", RESULT_KIND_JSON, "JSON", "salesforce.json", " JSONFormat='salesforce' ", ""},
        {"", "", "watson", RESULT_KIND_JSON, "JSON", "watson.json", " JSONFormat='watson' ", ""},
        {"", "", "xml", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "", "mongo", RESULT_KIND_JSON, "JSON", "videda.json", kVideda, ""},
        {"", "format=csv", "mongodb", RESULT_KIND_CSV, "CSV", "result.csv", kTitles, "text/csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.accept) + " | " + c.query + " | " + c.jsonFormat);
        SessionCopyText(session_->accept, sizeof session_->accept, c.accept);
        SessionCopyText(session_->json_format, sizeof session_->json_format, c.jsonFormat);
        rest_request_state state{};
        std::string query = c.query;
        state.query_string = c.query == "(none)" ? nullptr : query.data();
        NegotiateRESTFormat(ctx_->request(), session_.get(), &state);
        EXPECT_EQ(state.result_kind, c.kind);
        EXPECT_STREQ(state.format_name, c.name);
        EXPECT_STREQ(state.result_file_name, c.file);
        EXPECT_EQ(std::string(state.render_properties), "Korbane=yes " + c.properties);
        EXPECT_STREQ(session_->accept, c.acceptAfter);
        EXPECT_EQ(state.status, 0);
    }
}

TEST_F(FormatsTest, PropertiesStartWithTheRequestsOwnAndNeverOverflow) {
    SessionCopyText(ctx_->request()->properties, sizeof ctx_->request()->properties, "Charset='utf-8'");
    rest_request_state state{};
    state.status = 7;
    NegotiateRESTFormat(ctx_->request(), session_.get(), &state);
    EXPECT_EQ(std::string(state.render_properties), "Korbane=yes Charset='utf-8'" + kVideda);
    EXPECT_EQ(state.status, 0);

    // Options that no longer fit are left out whole, never cut.
    for (int i = 0; i < 200; ++i) AppendRenderProperty(&state, " Filler='0123456789' ");
    const std::string filled = state.render_properties;
    EXPECT_LT(filled.size(), sizeof state.render_properties);
    EXPECT_GT(filled.size(), sizeof state.render_properties - 1 - strlen(" Filler='0123456789' "));
    EXPECT_EQ(filled.substr(filled.size() - 21), " Filler='0123456789' ");
}

TEST_F(FormatsTest, ListsAreWrittenInJSONXMLAndCSVOnly) {
    const struct {
        DWORD kind;
        int available;
    } cases[] = {
        {RESULT_KIND_JSON, 1}, {RESULT_KIND_XML, 1},   {RESULT_KIND_CSV, 1},
        {RESULT_KIND_HTML, 0}, {RESULT_KIND_XHTML, 0}, {RESULT_KIND_EPUB, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ListFormatAvailable(c.kind), c.available) << c.kind;
}

}  // namespace
