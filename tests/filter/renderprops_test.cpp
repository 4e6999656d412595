// The render property string of the rendering routes: query keys, headers and
// the target turned into options, the export item list, the batch match
// value and the paging of collections, as tables of requests.
#include "filter_fixture.h"
#include "temp_data.h"

#include "filter/router_internal.h"
#include "session/pool.h"

#include <vadav/env.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tolvo::test::FakeFilterContext;

namespace {

// The fixture turns a made-up request into rendering options and exposes what the composition left
// behind. Compose builds a fresh state_, runs ComposeRenderProperties on it and returns the
// property string, while the tests read item_list, batch_id and chunk_definition straight from
// state_. Some tests then pass the same state_ on to ApplyLateQueryOptions, UnusableTextOption or
// AppendOutputOptions, which therefore have to come after Compose. The session's items_list and
// the request's key_value are not reset by Compose, so they carry over from one call to the next
// within a test.
class RenderPropsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session has to exist first because the context is handed its raw pointer. The
        // members are declared in the same order, so the context is destroyed before the session
        // it points to.
        session_ = std::make_unique<LSXLsiSession>();
        ctx_ = std::make_unique<FakeFilterContext>(session_.get());
    }
    void TearDown() override {
        // A list that no step has consumed is still owned by the session and has to be freed while
        // session_ exists. A null pointer means there is nothing left to free.
        if (session_->items_list) ORVEK_FREE(session_.get(), session_->items_list);
        session_->items_list = nullptr;
    }
    // The options of a request of that kind and query for JSON output.
    std::string Compose(WORD kind, const char* query, DWORD resultKind = RESULT_KIND_JSON) {
        // Each call replaces the state, so nothing from an earlier request leaks into the next
        // one. A test that needs an earlier state_ field must read it before calling Compose
        // again.
        state_ = std::make_unique<rest_request_state>();
        state_->request_kind = kind;
        state_->result_kind = resultKind;
        query_ = query ? query : "";
        // query_string points into the member query_, not into a local, because the later steps
        // read the query after Compose has returned. A null query stays a null pointer and is thus
        // a different case from an empty string.
        state_->query_string = query ? query_.data() : nullptr;
        SessionCopyText(state_->item_name, sizeof state_->item_name, "Body");
        SessionCopyText(state_->chunk_definition, sizeof state_->chunk_definition, "Everything");
        ComposeRenderProperties(ctx_->request(), session_.get(), state_.get());
        // The return type makes this a copy, so the caller's text survives the next Compose, which
        // destroys the state.
        return state_->render_properties;
    }
    void SetItemsList(const char* list) {
        // The extra byte copies the terminator. An earlier list would be overwritten without being
        // freed, so call this only while items_list is null.
        session_->items_list = static_cast<char*>(ORVEK_COPY(session_.get(), list, strlen(list) + 1));
    }

    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    std::unique_ptr<FakeFilterContext> ctx_;
    std::unique_ptr<rest_request_state> state_;
    std::string query_;
};

// This is a plain substring search, so the tables carry the spaces around an option: "
// MaxToInclude=20 " does not match MaxToInclude=200.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(RenderPropsTest, OptionsFromTheQuery) {
    // The name is 33 letters long, one over the 32 that are accepted. It is dropped, and byitem=2
    // takes effect instead. The string is a named local because its row in the table keeps just
    // the c_str() pointer.
    const std::string longChunk = "bychunk=" + std::string(33, 'c') + "&byitem=2";
    // Paging is arithmetic on capped values. Page 3 of size 10 skips (3 - 1) * 10 = 20 entries,
    // and start=2 skips 1. A skip of 0, as for start=1, writes no SkipInitial. A page size of
    // 70000 is cut to 65535 before the multiplication, so page 2 skips 65535. start=4294967296
    // stops at 4294967295 and skips one less, 4294967294, where a 32-bit wrap would have given 0.
    const struct {
        // The kind decides which keys count: pagesize=10&page=3 pages a view, but a document keeps
        // the default of 20 and gets no SkipInitial.
        WORD kind;
        // Out-of-range numbers are pulled to the nearest limit, so byitem=0 becomes 1 and
        // byitem=99 becomes 15. Unknown words add nothing, as active=maybe shows, and an empty
        // fragment= leaves Generation out instead of choosing 'whole'.
        const char* query;
        std::vector<std::string> present;
        // Mostly bare option names without spaces or values, so that the option is caught in
        // whatever form it is written.
        std::vector<std::string> absent;
    } cases[] = {
        {REST_KIND_DOCUMENT, nullptr, {" IncludeUnid='Yes' ", " MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_DOCUMENT, "dataimgs=max", {" DataImages='max' "}, {}},
        {REST_KIND_DOCUMENT, "x=1&dataimgs=256", {" DataImages=no "}, {"'256'"}},
        {REST_KIND_DOCUMENT, "x=1&dataimgs=257&y=2", {" DataImages='257' "}, {}},
        {REST_KIND_DOCUMENT, "fragment=&x=1", {}, {"Generation"}},
        {REST_KIND_DOCUMENT, "fragment=TRUE", {" Generation='fragment' "}, {}},
        {REST_KIND_DOCUMENT, "x=1&fragment=0", {" Generation='whole' "}, {}},
        {REST_KIND_DOCUMENT, "active=pseudo", {" UseJavaScript='Pseudo' "}, {}},
        {REST_KIND_DOCUMENT, "active=maybe", {}, {"UseJavaScript"}},
        {REST_KIND_VIEW, "pagesize=10&page=3", {" SkipInitial=20 ", " MaxToInclude=10 "}, {}},
        {REST_KIND_VIEW, "pagesize=10&page=1", {" MaxToInclude=10 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "start=1", {" MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "start=2", {" SkipInitial=1 "}, {}},
        {REST_KIND_VIEW, "count=0", {" MaxToInclude=20 "}, {}},
        {REST_KIND_VIEW, "count=7", {" MaxToInclude=7 "}, {}},
        {REST_KIND_VIEW, "count=65536", {" MaxToInclude=65535 "}, {}},  // many, never the default's 20
        {REST_KIND_VIEW, "count=4294967297", {" MaxToInclude=65535 "}, {}},
        {REST_KIND_VIEW, "pagesize=70000&page=2", {" MaxToInclude=65535 ", " SkipInitial=65535 "}, {}},
        // A negative position or count counts nothing: the key keeps its default.
        {REST_KIND_VIEW, "start=-1", {" MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "start=+3", {" SkipInitial=2 "}, {}},
        {REST_KIND_VIEW, "start=-7&count=-5", {" MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "start=abc&count=x1", {" MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "pagesize=-3&page=-2", {" MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_VIEW, "start=4294967296", {" SkipInitial=4294967294 "}, {}},
        {REST_KIND_VIEW, "byitem=0", {" RepeatBy='Item' RepeatItems='1' ", " IncludeRepeatInfo='yes' "}, {}},
        {REST_KIND_VIEW, "byitem=99", {" RepeatItems='15' "}, {}},
        {REST_KIND_VIEW, "bychunk=Table+1", {" IncludeUNID='yes' RepeatBy='Chunk' RepeatChunk='Table 1' "}, {}},
        // Decoded as every text of the query, quoted by a mark it does not
        // hold: a quote in it ends no value and starts no option.
        {REST_KIND_BATCH, "bychunk=Table%201", {" RepeatChunk='Table 1' "}, {"%20"}},
        {REST_KIND_VIEW, "bychunk=x'+1", {" RepeatChunk=\"x' 1\" "}, {"RepeatChunk='"}},
        {REST_KIND_VIEW, "bychunk=x%27%22%7C+1", {" RepeatChunk=~x'\"| 1~ "}, {}},
        // keys are found inside quoted values too: no '=' gets in
        {REST_KIND_VIEW, "bychunk=x+MaxToAdd=1+", {}, {"RepeatChunk", "MaxToAdd"}},
        {REST_KIND_VIEW, "bychunk=x%27+SkipInitial%3D9", {}, {"RepeatChunk", "SkipInitial"}},
        {REST_KIND_VIEW, "bychunk=%27%22%7C%7E", {}, {"RepeatChunk", "RepeatBy"}},
        {REST_KIND_VIEW, "bychunk=Gr%C3%BC%C3%9Fe", {" RepeatChunk='Gr"}, {"%C3"}},
        {REST_KIND_VIEW, longChunk.c_str(), {" RepeatItems='2' "},
         {"RepeatChunk"}},
        // The limit counts the query's characters: a name of 19 letters is
        // 58 once percent-encoded, too long as 33 ASCII letters are.
        {REST_KIND_VIEW, "bychunk=Gr%C3%BC%C3%9Fe%20%E2%82%AC%20%E6%9D%B1%E4%BA%AC%20Absatz&byitem=2",
         {" RepeatItems='2' "}, {"RepeatChunk"}},
        {REST_KIND_VIEW, "metadata=no", {" VidedaMetadata='No' IncludeUnid='No' "}, {}},
        {REST_KIND_VIEW, "metadata=t", {" VidedaMetadata='Yes' IncludeUnid='Yes' "}, {}},
        {REST_KIND_DOCUMENT, "pagesize=10&page=3", {" IncludeUnid='Yes' ", " MaxToInclude=20 "}, {"SkipInitial"}},
        {REST_KIND_DOCUMENT, "items=Subject,Last+Name", {" ShowAllItems=Yes "}, {}},
    };
    for (const auto& c : cases) {
        // A std::string may not be built from a null pointer, so the row without a query gets a
        // printable name for the failure messages.
        std::string query = c.query ? c.query : "(none)";
        std::string p = Compose(c.kind, c.query);
        for (const auto& part : c.present) EXPECT_TRUE(Has(p, part)) << query << " lacks [" << part << "] in " << p;
        for (const auto& part : c.absent) EXPECT_FALSE(Has(p, part)) << query << " has [" << part << "] in " << p;
    }
    // state_ still belongs to the last row of the table, the one with items=, so a new row has to
    // go above it. The plus sign in Last+Name is decoded to a space.
    EXPECT_STREQ(state_->item_list, "Subject,Last Name");
}

TEST_F(RenderPropsTest, ItemListsAndMatchValues) {
    // Without a query the item list comes from the target alone: the item name with the chunk
    // definition in brackets.
    Compose(REST_KIND_CHUNK, nullptr);
    EXPECT_STREQ(state_->item_list, "Body[Everything]");
    SessionCopyText(state_->chunk_property, sizeof state_->chunk_property, "Rows");
    state_->request_kind = REST_KIND_CHUNK_PROPERTY;
    SessionCopyText(state_->chunk_definition, sizeof state_->chunk_definition, "Table 1");
    // Composing is called directly on the existing state, since Compose would create a new one,
    // lose chunk_property and set the chunk definition back to "Everything". The second run
    // replaces item_list, joining definition and property with a dollar sign.
    ComposeRenderProperties(ctx_->request(), session_.get(), state_.get());
    EXPECT_STREQ(state_->item_list, "Body[Table 1$Rows]");

    // One pair of enclosing single or double quotes is removed, and the value ends at the
    // ampersand. A pair with nothing between it is kept, so match='' yields the two quote
    // characters and not an empty value.
    const struct {
        const char* query;
        const char* match;
    } matches[] = {
        {"match='abc'&x=1", "abc"}, {"x=1&match=\"a b\"", "a b"}, {"match=a+b", "a b"}, {"match=''", "''"},
    };
    for (const auto& m : matches) {
        Compose(REST_KIND_BATCH, m.query);
        EXPECT_STREQ(state_->batch_id, m.match) << m.query;
    }
}

TEST_F(RenderPropsTest, HeadersAndLateOptions) {
    // "X-Key-Value" beats key=.
    Compose(REST_KIND_VIEW, "key=Smith");
    // This reads the query through state_->query_string, so it relies on query_ being unchanged
    // since Compose.
    ApplyLateQueryOptions(ctx_->request(), session_.get(), state_.get());
    EXPECT_STREQ(state_->batch_id, "Smith");
    // The header value is set after the first call so that the same state and query show both
    // outcomes: "Smith" from the query, then "Jones" once the header is there.
    SessionCopyText(ctx_->request()->key_value, sizeof ctx_->request()->key_value, "Jones");
    ApplyLateQueryOptions(ctx_->request(), session_.get(), state_.get());
    EXPECT_STREQ(state_->batch_id, "Jones");

    // The "X-Items-List" copy merges with additems= and is released.
    SetItemsList("Subject");
    std::string p = Compose(REST_KIND_DOCUMENT, "additems=Body&format=csv", RESULT_KIND_CSV);
    EXPECT_TRUE(Has(p, " ShowAllItems=Yes "));
    ApplyLateQueryOptions(ctx_->request(), session_.get(), state_.get());
    // The order matters: the header's entries come first and those of additems= follow after a
    // comma.
    EXPECT_STREQ(state_->item_list, "Subject,Body");
    // The null pointer also keeps TearDown from freeing the list a second time.
    EXPECT_EQ(session_->items_list, nullptr);

    // chunk= names the item's chunk for HTML.
    Compose(REST_KIND_RTITEM, "chunk=Table+1");
    ApplyLateQueryOptions(ctx_->request(), session_.get(), state_.get());
    // Compose had filled in "Everything", so this value shows that the query's chunk replaced it.
    EXPECT_STREQ(state_->chunk_definition, "Table 1");
}

// A text of the query is refused only where its route reads it: a NUL would
// end it, and a repeat chunk name that no quote can carry would add nothing.
TEST_F(RenderPropsTest, UnusableTextsOnlyWhereRead) {
    const char* nul = " may not hold a NUL character (%00)";
    // Many rows differ from a neighbour in one field, so that a refusal can be traced to that
    // field: the same bychunk=%00 is refused for a view as JSON but taken as HTML. additems=%2500
    // is decoded once, to the three characters %00, and so holds no NUL.
    const struct {
        WORD kind;
        DWORD result;
        const char* query;
        const char* itemsHeader;  // "X-Items-List"
        const char* keyHeader;    // "X-Key-Value"
        // Compared as the whole message, so a change of wording in UnusableTextOption has to be
        // made here too.
        std::string reason;       // empty: taken
    } cases[] = {
        // A collection exported as JSON, CSV or XML reads bychunk=.
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=Table=1", nullptr, nullptr,
         "Repeat chunk may not hold an equals sign (=)"},
        {REST_KIND_BATCH, RESULT_KIND_CSV, "bychunk=Table%3D1", nullptr, nullptr,
         "Repeat chunk may not hold an equals sign (=)"},
        {REST_KIND_VIEW, RESULT_KIND_XML, "bychunk=%27%22%7C%7E", nullptr, nullptr,
         "Repeat chunk may not hold every quote character (' \" | ~)"},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=x'\"|~1&format=json", nullptr, nullptr,
         "Repeat chunk may not hold every quote character (' \" | ~)"},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=%00", nullptr, nullptr, std::string("Repeat chunk") + nul},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=x%27%22%7C", nullptr, nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=%27", nullptr, nullptr, ""},
        // A character whose stored form holds the byte of '=' is no '='.
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=%F0%9F%98%80", nullptr, nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=Gr%C3%BC%C3%9Fe%E2%82%AC%E6%9D%B1%E4%BA%AC", nullptr, nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=Gr%C3%BC%C3%9Fe+%E2%82%AC+%E6%9D%B1%E4%BA%AC+%F0%9F%98%80", nullptr,
         nullptr, ""},
        // ... and no other target or format does; nor a name beyond 32 characters.
        {REST_KIND_VIEW, RESULT_KIND_HTML, "bychunk=%00", nullptr, nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_HTML, "bychunk=Table=1", nullptr, nullptr, ""},
        {REST_KIND_DOCUMENT, RESULT_KIND_JSON, "bychunk=%00", nullptr, nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "bychunk=%00xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr, nullptr, ""},
        // An item's chunk= is read for HTML and XHTML only.
        {REST_KIND_RTITEM, RESULT_KIND_HTML, "chunk=Table%001", nullptr, nullptr, std::string("Chunk definition") + nul},
        {REST_KIND_RTITEM, RESULT_KIND_XHTML, "chunk=%00", nullptr, nullptr, std::string("Chunk definition") + nul},
        {REST_KIND_RTITEM, RESULT_KIND_JSON, "chunk=Table%001", nullptr, nullptr, ""},
        {REST_KIND_DOCUMENT, RESULT_KIND_HTML, "chunk=%00", nullptr, nullptr, ""},
        // The header's list and key are read instead of the query's.
        {REST_KIND_DOCUMENT, RESULT_KIND_JSON, "items=Form%00", nullptr, nullptr, std::string("Item list") + nul},
        {REST_KIND_DOCUMENT, RESULT_KIND_JSON, "items=Form%00", "Subject", nullptr, ""},
        {REST_KIND_VIEW, RESULT_KIND_HTML, "key=%00", nullptr, nullptr, std::string("View key") + nul},
        {REST_KIND_VIEW, RESULT_KIND_HTML, "key=%00", nullptr, "Smith", ""},
        {REST_KIND_BATCH, RESULT_KIND_JSON, "key=%00", nullptr, nullptr, ""},
        {REST_KIND_BATCH, RESULT_KIND_JSON, "match=%00", nullptr, nullptr, std::string("Match value") + nul},
        {REST_KIND_VIEW, RESULT_KIND_JSON, "match=%00", nullptr, nullptr, ""},
        {REST_KIND_DOCUMENT, RESULT_KIND_JSON, "additems=Sub%00ject", nullptr, nullptr, std::string("Item list") + nul},
        {REST_KIND_DOCUMENT, RESULT_KIND_JSON, "additems=%2500", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        if (c.itemsHeader) SetItemsList(c.itemsHeader);
        // All rows share one request, so a key set by an earlier row would otherwise hide the
        // query's key= in the later ones.
        ctx_->request()->key_value[0] = '\0';
        if (c.keyHeader) SessionCopyText(ctx_->request()->key_value, sizeof ctx_->request()->key_value, c.keyHeader);
        Compose(c.kind, c.query, c.result);
        // Compose has to run first because the check reads the kind, format and query from the
        // state_ it creates.
        EXPECT_EQ(UnusableTextOption(ctx_->request(), session_.get(), state_.get()), c.reason) << c.query;
        // rfind with position 0 tests for a prefix. A repeat chunk that is refused must also be
        // missing from the composed options, so that the two functions agree.
        if (c.reason.rfind("Repeat chunk", 0) == 0) {
            EXPECT_FALSE(Has(state_->render_properties, "RepeatChunk")) << state_->render_properties;
        } else if (c.reason.empty() && c.kind == REST_KIND_VIEW && c.result == RESULT_KIND_JSON &&
                   std::string(c.query).rfind("bychunk=", 0) == 0 && strlen(c.query) <= 8 + 32) {
            // The opposite check: an accepted name must really reach the options. The condition
            // leaves out names over 32 characters, 8 being the length of "bychunk=", because those
            // are taken without a complaint and still dropped.
            EXPECT_TRUE(Has(state_->render_properties, "RepeatBy='Chunk' RepeatChunk=")) << c.query;
        }
        // The late options do not run in this test, so a header list is still held by the session
        // and is freed here before the next row may set its own.
        if (session_->items_list) ORVEK_FREE(session_.get(), session_->items_list);
        session_->items_list = nullptr;
    }
}

TEST_F(RenderPropsTest, AdditionsAreWholeOrAbsent) {
    // 1100 characters are more than the whole property string can hold, which forces the value to
    // be cut.
    OSSetEnvironmentVariable("KorbaneDSAPIProperties", std::string(1100, 'P').c_str());
    Compose(REST_KIND_DOCUMENT, nullptr);
    AppendOutputOptions(state_.get());
    std::string p = state_->render_properties;
    // Strictly less, because the buffer also needs room for the terminator.
    EXPECT_LT(p.size(), sizeof state_->render_properties);
    EXPECT_TRUE(Has(p, " OutputAllToEvent='Yes' ")) << p;  // the ini value is cut to the room, the options fit
    // The environment belongs to the process and not to the fixture, so the long value would reach
    // the steps below and later tests. The checks above are EXPECTs, which do not leave the test,
    // so this line is reached even when they fail.
    OSSetEnvironmentVariable("KorbaneDSAPIProperties", "");

    Compose(REST_KIND_DOCUMENT, nullptr);
    // Fills the string up to exactly 5 free characters out of 1023. With 200 characters composed,
    // the filler is 1023 - 200 - 5 = 818 long. The composed text must not exceed 1018 characters,
    // or the unsigned subtraction would wrap.
    std::string filler(1023 - strlen(state_->render_properties) - 5, 'f');
    // An ASSERT, since the following checks mean nothing unless exactly 5 characters are left.
    ASSERT_TRUE(AppendRenderProperty(state_.get(), filler.c_str()));
    // The option needs 17 characters and 5 are free, so it is refused as a whole.
    EXPECT_FALSE(AppendRenderProperty(state_.get(), " MaxToInclude=20 "));
    // A refusal does not close the string: these 4 characters still fit into the 5.
    EXPECT_TRUE(AppendRenderProperty(state_.get(), " a=1"));
    p = state_->render_properties;
    // The filler's last letter stands directly before the new option, which proves that the
    // refused one left no partial text behind.
    EXPECT_EQ(p.substr(p.size() - 5), "f a=1");
}

}  // namespace

namespace {

// Checks that a value stays inside its string literal: quotes and backslashes each get a backslash
// in front, so a value containing | @True | remains text and does not become part of the formula.
// The length limit applies to the escaped result. The fixed part takes 23 characters, so 232
// letters make 255 and fill the 256-byte buffer with the terminator, while 233 are refused. 120
// quotes double to 240 and are refused as well, although the raw value is short.
TEST(BatchFormulaTest, ValueWrittenAsAFormulaString) {
    const struct {
        std::string value;
        std::string formula;  // empty: refused
    } cases[] = {
        {"1234", "SELECT $KorbaneBatch=\"1234\""},
        {"a\"b", "SELECT $KorbaneBatch=\"a\\\"b\""},
        {"c:\\d", "SELECT $KorbaneBatch=\"c:\\\\d\""},
        {"x\" | @True | \"", "SELECT $KorbaneBatch=\"x\\\" | @True | \\\"\""},
        {std::string(232, 'a'), "SELECT $KorbaneBatch=\"" + std::string(232, 'a') + "\""},
        {std::string(233, 'a'), ""},
        {std::string(120, '"'), ""},
    };
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the check below: an empty string after a refusal can
        // then come only from BuildBatchFormula.
        char out[256];
        STATUS status = BuildBatchFormula("$KorbaneBatch", c.value.c_str(), out, sizeof out);
        if (c.formula.empty()) {
            EXPECT_NE(status, 0) << c.value;
            // A refused value must leave an empty formula, not a truncated one that could select
            // something else.
            EXPECT_STREQ(out, "") << c.value;
        } else {
            EXPECT_EQ(status, 0) << c.value;
            EXPECT_EQ(std::string(out), c.formula);
        }
    }
}

}  // namespace
