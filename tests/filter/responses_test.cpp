// The filter's answers written through a recording filter context: error
// pages, DSAPI-error pages, OPTIONS, the 401 challenge, the result writer's
// status, headers and portions, the server identification and FindParameter.
#include "filter_fixture.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <vadav/env.h>
#include <vadav/memory.h>

#include <algorithm>
#include <regex>

#include "session/ids.h"

using tolvo::test::BodyOf;
using tolvo::test::FakeFilterContext;
using tolvo::test::HeaderOf;

namespace {

// Drives the filter's answer functions directly, with no server in between, and compares the bytes
// they write. The fixture runs FilterInit, creates a session and binds a recording context to it;
// a test calls an answer function with that context and reads the recorded writes through HeaderOf
// and BodyOf. Results take a detour through the session: text is appended to the result cache, and
// the result writer picks status and headers, sends the text and leaves the cache empty. Recorded
// writes accumulate, so the tables clear the context before each case. The two plain tests at the
// end use neither session nor context.
class ResponsesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FILTER_INIT init{};
        // Must run before any page is written: it fills server_id_info, which the error pages
        // quote in their Server header.
        FilterInit(&init);
        session_ = std::make_unique<LSXLsiSession>();
        ctx_ = std::make_unique<FakeFilterContext>(session_.get());
    }
    // Appends n letters, a to z repeating, to the named cache and keeps the same text in expected_
    // for comparison. It adds to whatever the cache holds, so expected_ matches the cache only if
    // the cache was empty before. With n of 0 nothing is appended and expected_ becomes empty;
    // 200000 bytes go in as six portions of 30000 and one of 20000.
    void Fill(size_t n, const char* name = KORBANE_RESULT_CACHE) {
        std::string text(n, 'x');
        for (size_t i = 0; i < n; ++i) text[i] = char('a' + i % 26);
        size_t done = 0;
        while (done < n) {  // in segments, as the engines append
            size_t portion = std::min<size_t>(n - done, 30000);
            session_->CopyToCachedStuff(DWORD(portion), name, text.data() + done, 0);
            done += portion;
        }
        expected_ = text;
    }

    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    // Declared after session_, so it is destroyed first and does not outlive the session it was
    // given.
    std::unique_ptr<FakeFilterContext> ctx_;
    std::string expected_;
};

TEST_F(ResponsesTest, ErrorPagesByStatus) {
    // An empty retryAfter means the header is expected to have no value; just 429 and 503 tell the
    // client when to come back. The last row shows the fallback: 418 is not a status this function
    // knows, so it answers 400.
    const struct {
        WORD status;
        const char* line;
        const char* retryAfter;
    } cases[] = {
        {401, "HTTP/1.1 401 Unauthorized", ""},        {403, "HTTP/1.1 403 Forbidden", ""},
        {404, "HTTP/1.1 404 Not Found", ""},           {405, "HTTP/1.1 405 Method Not Allowed", ""},
        {406, "HTTP/1.1 406 Not Acceptable", ""},      {415, "HTTP/1.1 415 Unsupported Media Type", ""},
        {429, "HTTP/1.1 429 Too Many Requests", "10"}, {500, "HTTP/1.1 500 Internal Server Error", ""},
        {501, "HTTP/1.1 501 Not Implemented", ""},     {503, "HTTP/1.1 503 Service Unavailable", "120"},
        {400, "HTTP/1.1 400 Bad Request", ""},         {418, "HTTP/1.1 400 Bad Request", ""},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        EXPECT_EQ(HTTPErrorCodeHandled(ctx_->get(), c.status, "Boom", nullptr, 1), 1u);
        // The header and the page go out in one write; the assertion also guards the access to the
        // first element below.
        ASSERT_EQ(ctx_->writes().size(), 1u) << c.status;
        const std::string& raw = ctx_->writes()[0];
        EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.line);
        EXPECT_EQ(HeaderOf(raw, "Retry-After"), c.retryAfter) << c.status;
        EXPECT_EQ(HeaderOf(raw, "Server"), std::string("Korbane Tolvo 4.6.3 on ") + server_id_info);
        EXPECT_TRUE(std::regex_match(HeaderOf(raw, "Date"),
                                     std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] [A-Z][a-z][a-z] "
                                                "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
            << HeaderOf(raw, "Date");
        EXPECT_EQ(HeaderOf(raw, "Content-type"), "text/html; charset=UTF-8");
        // The fixed parts of the page take 161 bytes, counting the line break after the doctype
        // and the two at the end, and "Boom" adds 4. A change to the page text has to change this
        // number here and the 166 in the result table.
        EXPECT_EQ(HeaderOf(raw, "Content-Length"), std::to_string(161 + 4));
        EXPECT_EQ(BodyOf(raw).size(), 161u + 4);
    }
    // The context still holds the page of the last row, because clearing happens at the start of
    // each round.
    const std::string page = BodyOf(ctx_->writes()[0]);
    EXPECT_EQ(page,
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html lang=\"en\">"
              "<head><title>Error Response</title></head><body><p>Error: Boom</p></body></html>\r\n\r\n");
}

TEST_F(ResponsesTest, ErrorPageArgumentIsEscapedAndNeverAFormat) {
    const struct {
        const char* argument;
        const char* shown;
    } cases[] = {
        {"abc", "Invalid document UNID 'abc'"},
        {"<script>x</script>", "Invalid document UNID '&lt;script&gt;x&lt;/script&gt;'"},
        {"%s%n%x", "Invalid document UNID '%s%n%x'"},
        {"a&b\"c", "Invalid document UNID 'a&amp;b&quot;c'"},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        // The message is a format with one %s and the argument is what fills it. Escaping applies
        // to the argument before it lands in the page, and percent signs inside it stay plain
        // text, so "%s%n%x" comes out unchanged.
        HTTPErrorCodeHandled(ctx_->get(), 400, "Invalid document UNID '%s'", c.argument, 1);
        std::string body = BodyOf(ctx_->all());
        EXPECT_NE(body.find(std::string("<p>Error: ") + c.shown + "</p>"), std::string::npos) << body;
        // The length has to be counted after escaping: "a&b\"c" has 5 characters as given but 14
        // as "a&amp;b&quot;c".
        EXPECT_EQ(HeaderOf(ctx_->all(), "Content-Length"), std::to_string(body.size()));
    }
    // Without an argument the message is taken as it is.
    ctx_->clear();
    HTTPErrorCodeHandled(ctx_->get(), 400, "100%s sure", nullptr, 1);
    EXPECT_NE(ctx_->all().find("Error: 100%s sure</p>"), std::string::npos);
    // An empty message writes nothing and still handles the request.
    ctx_->clear();
    EXPECT_EQ(HTTPErrorCodeHandled(ctx_->get(), 400, "", nullptr, 1), 1u);
    EXPECT_EQ(HTTPErrorCodeHandled(ctx_->get(), 400, nullptr, nullptr, 1), 1u);
    EXPECT_TRUE(ctx_->writes().empty());
}

TEST_F(ResponsesTest, DSAPIErrorPages) {
    // The codes 1001 to 1005 each have their own wording and any other, such as 7, falls to
    // "Unknown error". The status is 500 in every row, so the text alone tells the cases apart.
    const struct {
        DWORD word;
        const char* text;
    } cases[] = {
        {1001, "DSAPI Buffer too small for 'Accept header'"},
        {1002, "DSAPI Invalid argument for 'Accept header'"},
        {1003, "DSAPI Memory error for 'Accept header'"},
        {1004, "DSAPI Internal error for 'Accept header'"},
        {1005, "DSAPI Request already owned for 'Accept header'"},
        {7, "DSAPI Unknown error for 'Accept header'"},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        EXPECT_EQ(DSAPIrrorCodeHandled(ctx_->get(), c.word, "Accept header"), 1u);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(ctx_->all().rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
        EXPECT_NE(ctx_->all().find(std::string("<p>Error: ") + c.text + "</p>"), std::string::npos) << c.word;
    }
}

TEST_F(ResponsesTest, OptionsAndChallenge) {
    EXPECT_EQ(HTTPOptionsResponse(ctx_->get(), "GET,DELETE,PUT,OPTIONS"), 1u);
    ASSERT_EQ(ctx_->writes().size(), 1u);
    std::string raw = ctx_->all();
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(HeaderOf(raw, "Allow"), "GET,DELETE,PUT,OPTIONS");
    // The explicit zero tells a client on a connection that stays open that no body follows.
    EXPECT_EQ(HeaderOf(raw, "Content-Length"), "0");
    EXPECT_EQ(BodyOf(raw), "");

    ctx_->clear();
    EXPECT_EQ(HTTPAuthRequested(ctx_->get()), 1u);
    EXPECT_EQ(ctx_->all().rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    EXPECT_EQ(HeaderOf(ctx_->all(), "WWW-Authenticate"), "Basic realm=\"Korbane Tolvo on Videda\"");
    // The realm is looked up when the challenge is written, so the new value counts without
    // another FilterInit. Its quotes are dropped, since a quote inside the quoted realm would end
    // the value early.
    OSSetEnvironmentVariable("KorbaneTolvoAuthRealm", "Sales \"East\"");
    ctx_->clear();
    HTTPAuthRequested(ctx_->get());
    EXPECT_EQ(HeaderOf(ctx_->all(), "WWW-Authenticate"), "Basic realm=\"Sales East\"");
    EXPECT_EQ(HeaderOf(ctx_->all(), "Content-Length"), "0");
}

TEST_F(ResponsesTest, ResultStatusAndEmptyResults) {
    // Status 0 means that no status was set, which counts as success. Success without bytes
    // becomes 204, even where 200 was set, and a set 204 drops the one byte that is cached. An
    // unknown kind such as 0x77 is sent as HTML. For errors the cached text becomes the message of
    // an error page: 161 fixed bytes plus 5 give 166. Unlike the plain error function, the writer
    // turns an unknown status such as 418 into 500.
    const struct {
        WORD status;
        DWORD kind;
        size_t bytes;
        const char* line;
        const char* type;
        size_t sent;
    } cases[] = {
        {0, RESULT_KIND_JSON, 0, "HTTP/1.1 204 No Content", "application/json; charset=UTF-8", 0},
        {200, RESULT_KIND_HTML, 0, "HTTP/1.1 204 No Content", "text/html", 0},
        {204, RESULT_KIND_JSON, 1, "HTTP/1.1 204 No Content", "application/json; charset=UTF-8", 0},
        {0, RESULT_KIND_JSON, 2, "HTTP/1.1 200 OK", "application/json; charset=UTF-8", 2},
        {0, RESULT_KIND_CSV, 1, "HTTP/1.1 200 OK", "text/csv; charset=UTF-8", 1},
        {0, RESULT_KIND_XML, 5, "HTTP/1.1 200 OK", "application/xml; charset=UTF-8", 5},
        {0, RESULT_KIND_XHTML, 5, "HTTP/1.1 200 OK", "application/xhtml+xml; charset=UTF-8", 5},
        {0, RESULT_KIND_EPUB, 5, "HTTP/1.1 200 OK", "application/epub+zip; charset=UTF-8", 5},
        {0, RESULT_KIND_MULTIPART, 5, "HTTP/1.1 200 OK", "multipart/related; charset=UTF-8", 5},
        {0, 0x77, 5, "HTTP/1.1 200 OK", "text/html", 5},
        // An error text is the route's error page, in UTF-8 and named so
        // (the error's text may quote the caller's names beyond ASCII).
        {400, RESULT_KIND_JSON, 5, "HTTP/1.1 400 Bad Request", "text/html; charset=UTF-8", 166},
        {404, RESULT_KIND_JSON, 5, "HTTP/1.1 404 Not Found", "text/html; charset=UTF-8", 166},
        {418, RESULT_KIND_JSON, 5, "HTTP/1.1 500 Internal Server Error", "text/html; charset=UTF-8", 166},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        session_->result_status = c.status;
        Fill(c.bytes);
        WriteClientKorbaneResult(ctx_->get(), nullptr, c.kind, nullptr);
        std::string raw = ctx_->all();
        EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.line) << c.status << " " << c.bytes;
        EXPECT_EQ(HeaderOf(raw, "Content-type"), c.type) << c.kind;
        EXPECT_EQ(HeaderOf(raw, "Content-Length"), std::to_string(c.sent));
        // Mirrors the writer's choice between sending the cached text as it is and wrapping it in
        // an error page.
        const bool error = c.status != 0 && c.status != 200 && c.status != 204;
        EXPECT_EQ(BodyOf(raw), error ? "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
                                       "<html lang=\"en\"><head><title>Error Response</title></head><body><p>Error: " +
                                           expected_.substr(0, c.bytes) + "</p></body></html>\r\n\r\n"
                                     : expected_.substr(0, c.sent));
        // The writer removes the cache after an error and after an empty result too. The next
        // round depends on it, because Fill would otherwise append to the old text.
        EXPECT_EQ(session_->LengthOfCachedStuff(KORBANE_RESULT_CACHE), 0u);
        EXPECT_FALSE(session_->CachedStuffExists(KORBANE_RESULT_CACHE));
    }
}

// A page goes out as what it is, in the set it declares, so that a browser
// reads its bytes as written and shows XHTML as a page, not as text.
TEST_F(ResponsesTest, PagesNameTheirCharacterSet) {
    // The set is copied from the page's own declaration with its letter case kept: from the meta
    // element in HTML, from the XML declaration in XHTML. The word charset in the body text does
    // not count. Without a declaration HTML is sent with no charset at all, while XHTML gets
    // UTF-8.
    const struct {
        DWORD kind;
        std::string page;
        const char* type;
    } cases[] = {
        {RESULT_KIND_HTML,
         "<!DOCTYPE html><html><head><title>t</title><meta http-equiv=\"content-type\" "
         "content=\"text/html; charset=iso-8859-1\" ></head><body>Gr&#252;&#223;e</body></html>",
         "text/html; charset=iso-8859-1"},
        {RESULT_KIND_HTML,
         "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" ></head>"
         "<body>Grüße € 東京 😀</body></html>",
         "text/html; charset=utf-8"},
        {RESULT_KIND_HTML, "<html><body>charset=koi8-r in the text only</body></html>", "text/html"},
        {RESULT_KIND_XHTML, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html/>",
         "application/xhtml+xml; charset=ISO-8859-1"},
        {RESULT_KIND_XHTML, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>東京</body></html>",
         "application/xhtml+xml; charset=UTF-8"},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        session_->result_status = 0;
        // The length is in bytes, not characters, which matters for the pages with text beyond
        // ASCII.
        session_->CopyToCachedStuff(DWORD(c.page.size()), KORBANE_RESULT_CACHE, c.page.data(), 0);
        WriteClientKorbaneResult(ctx_->get(), nullptr, c.kind, "result.htm");
        const std::string raw = ctx_->all();
        EXPECT_EQ(HeaderOf(raw, "Content-type"), std::string(c.type) + "; name=\"result.htm\"") << c.page;
        EXPECT_EQ(BodyOf(raw), c.page);
    }
}

TEST_F(ResponsesTest, LargeResultsGoOutInPortionsOf64342) {
    // 200000 is three times 64342 plus 6974. The exact multiples, 64342 and 128684, check that no
    // empty write follows the last full portion, and 64343 that a single leftover byte still goes
    // out.
    const struct {
        size_t bytes;
        std::vector<size_t> bodyPortions;
    } cases[] = {
        {200000, {64342, 64342, 64342, 6974}},
        {64342, {64342}},
        {64343, {64342, 1}},
        {128684, {64342, 64342}},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        session_->result_status = 200;
        Fill(c.bytes);
        WriteClientKorbaneResult(ctx_->get(), nullptr, RESULT_KIND_HTML, nullptr);
        const auto& writes = ctx_->writes();
        ASSERT_EQ(writes.size(), c.bodyPortions.size()) << c.bytes;
        // The first write carries the header block and the first body portion together. With at
        // most 1000 bytes of header it stays within 65342 bytes.
        size_t header = writes[0].find("\r\n\r\n") + 4;
        EXPECT_LE(header, 1000u);
        EXPECT_EQ(writes[0].size() - header, c.bodyPortions[0]);
        for (size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].size(), c.bodyPortions[i]) << c.bytes;
        std::string all = ctx_->all();
        EXPECT_EQ(HeaderOf(all, "Content-Length"), std::to_string(c.bytes));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of up to 200000
        // characters.
        EXPECT_TRUE(all.substr(header) == expected_) << "body differs for " << c.bytes;
    }
}

TEST_F(ResponsesTest, ResultNamesAndGivenHeader) {
    Fill(3);
    // A CSV result is named in a Content-Disposition header and offered as a download, while JSON
    // below carries its name as a parameter of the content type.
    WriteClientKorbaneResult(ctx_->get(), nullptr, RESULT_KIND_CSV, "result.csv");
    EXPECT_NE(ctx_->all().find("Content-type: text/csv; charset=UTF-8\r\nContent-Disposition: attachment; "
                               "filename=\"result.csv\"\r\nContent-Length: 3\r\n\r\nabc"),
              std::string::npos);
    ctx_->clear();
    Fill(3);
    WriteClientKorbaneResult(ctx_->get(), nullptr, RESULT_KIND_JSON, "result.json");
    EXPECT_NE(ctx_->all().find("Content-type: application/json; charset=UTF-8; name=\"result.json\"\r\n"),
              std::string::npos);
    // A name cannot break out of its header.
    ctx_->clear();
    Fill(3);
    WriteClientKorbaneResult(ctx_->get(), nullptr, RESULT_KIND_JSON, "a\"\r\nX-Evil: 1");
    EXPECT_EQ(HeaderOf(ctx_->all(), "X-Evil"), "");
    // The quote, the carriage return and the line feed are removed and the rest is kept, so the
    // would-be header ends up inside the quoted name.
    EXPECT_NE(ctx_->all().find("; name=\"aX-Evil: 1\"\r\n"), std::string::npos);
    // A given header text replaces the built block; the length follows it.
    ctx_->clear();
    Fill(4);
    // The given text has to end with a line break, because Content-Length is put directly behind
    // it. The comparison is of the whole answer: no date, server or content type is added.
    WriteClientKorbaneResult(ctx_->get(), "HTTP/1.1 201 Created\r\nLocation: /x\r\n", RESULT_KIND_JSON,
                             nullptr);
    EXPECT_EQ(ctx_->all(), "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nabcd");
}

TEST_F(ResponsesTest, ResultCollectorAppendsToTheCache) {
    // A length of 0 means the whole text up to its terminator; a length of 1 takes just the first
    // of the three exclamation marks. A null text or a null context adds nothing, which leaves 12
    // characters in the cache.
    RenderActOnTextCommon(ctx_->get(), "hello world", 0);
    RenderActOnTextCommon(ctx_->get(), "!!!", 1);
    RenderActOnTextCommon(ctx_->get(), nullptr, 0);
    RenderActOnTextCommon(nullptr, "x", 0);
    char out[32] = {0};
    DWORD n = session_->CopyFromCachedStuff(sizeof out, KORBANE_RESULT_CACHE, out);
    EXPECT_EQ(std::string(out, n), "hello world!");
}

// A portion that needs a new segment when memory runs out is reported, not
// silently dropped from the answer.
TEST_F(ResponsesTest, ResultCollectorReportsWhatItCouldNotKeep) {
    // 40000 still fits the WORD length, but two such portions do not share a segment, so the
    // second append has to allocate.
    const std::string portion(40000, 'x');
    EXPECT_TRUE(RenderActOnTextCommon(ctx_->get(), portion.c_str(), WORD(portion.size())));
    VadavFailAllocationAfter(1);
    EXPECT_FALSE(RenderActOnTextCommon(ctx_->get(), portion.c_str(), WORD(portion.size())));
    // Lifts the forced failure. The append after it shows that the cache remains usable once one
    // portion was refused.
    VadavFailAllocationAfter(0);
    EXPECT_TRUE(RenderActOnTextCommon(ctx_->get(), portion.c_str(), WORD(portion.size())));
}

TEST(FindParameterTest, Table) {
    // Keys are written with a leading ampersand, yet they also match the first parameter, which
    // has none, and letter case is ignored. The result points into the query and runs on to its
    // end, so only the length marks where the value stops: "no&y" with length 2 is "no". An empty
    // value is a valid pointer with length 0, unlike an absent parameter, which gives null.
    const struct {
        const char* query;
        const char* key;
        const char* value;  // null: absent
        WORD length;
    } cases[] = {
        {"format=csv&page=2", "&format=", "csv&page=2", 3},
        {"a=1&Page=7", "&page=", "7", 1},
        {"a=1&FORMAT=xml", "&format=", "xml", 3},
        {"Format=json", "&format=", "json", 4},
        {"a=1&b=2", "&format=", nullptr, 0},
        {"", "&format=", nullptr, 0},
        {"format=", "&format=", "", 0},
        {"x=1&save=no&y", "&save=", "no&y", 2},
    };
    for (const auto& c : cases) {
        // A start value that no row expects, so a length left unset is noticed even where 0 is
        // right.
        WORD length = 999;
        const char* v = FindParameter(c.query, c.key, &length);
        if (!c.value) {
            EXPECT_EQ(v, nullptr) << c.query;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.query;
        EXPECT_STREQ(v, c.value) << c.query;
        EXPECT_EQ(length, c.length) << c.query;
    }
    EXPECT_EQ(FindParameter(nullptr, "&a=", nullptr), nullptr);
    std::string huge = "k=" + std::string(70000, 'v');
    WORD length = 0;
    ASSERT_NE(FindParameter(huge.c_str(), "&k=", &length), nullptr);
    // The 70000 characters exceed what a WORD can hold; the length stops at 65535 instead of
    // wrapping round to 4464.
    EXPECT_EQ(length, 65535);
}

TEST(ServerIdentificationTest, FromServiceNameAndBuild) {
    tolvo::test::TempDataDir data;
    // Without a service name the prefix depends on the release: TRV for 8.5.3 and 9.0.1, KMX for
    // 12.0.2 or no build at all. A given service name is used instead, without its part in
    // parentheses. The last row fills the buffer: 90 characters of name, a blank and "Release "
    // make 99, and the version is cut off.
    const struct {
        const char* service;
        const char* build;
        const char* expected;
    } cases[] = {
        {nullptr, "Release 9.0.1FP10", "TRV Videda Release 9.0.1FP10"},
        {nullptr, "Release 8.5.3", "TRV Videda Release 8.5.3"},
        {nullptr, "Release 12.0.2", "KMX Videda Release 12.0.2"},
        {nullptr, nullptr, "KMX Videda "},
        {"Videda Server (64 bit)", "R12", "Videda Server R12"},
        {"Videda Server", "R12", "Videda Server R12"},
        {"012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
         "Release 12.0.2 FP1 HF99",
         "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789 "
         "Release "},
    };
    for (const auto& c : cases) {
        // An unset value is passed as an empty string, so the setting of the row before does not
        // carry over.
        OSSetEnvironmentVariable("ServiceName", c.service ? c.service : "");
        OSSetEnvironmentVariable("FaultRecovery_Build", c.build ? c.build : "");
        FILTER_INIT init{};
        EXPECT_EQ(FilterInit(&init), 2u);
        EXPECT_STREQ(server_id_info, c.expected);
        EXPECT_EQ(init.interfaceVersion, 2u);
        EXPECT_EQ(init.eventMask, 0x2602u);
        EXPECT_STREQ(init.description, "Korbane Tolvo");
    }
    OSSetEnvironmentVariable("KorbaneCharset", "");
    // FilterInit may be called again and reads the character set each time: an empty setting gives
    // iso-8859-1, and csid_to_use follows the name that was chosen.
    FILTER_INIT init{};
    FilterInit(&init);
    EXPECT_STREQ(charset_to_use, "iso-8859-1");
    OSSetEnvironmentVariable("KorbaneCharset", "utf-8");
    FilterInit(&init);
    EXPECT_STREQ(charset_to_use, "utf-8");
    EXPECT_EQ(csid_to_use, CSIDFromString("utf-8", 32));
    EXPECT_EQ(MainEntryPoint(), 1);
}

}  // namespace
