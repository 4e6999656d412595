// The request events called directly with a hand-made filter context:
// take-over test, header capture and its cuts, X-Patch and method codes,
// DSAPI error words, the translate event, the user check, the hand-over of
// request values to the session and the busy flag.
#include "filter_fixture.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <vadav/env.h>

using tolvo::test::BodyOf;
using tolvo::test::FakeFilterContext;
using tolvo::test::HeaderOf;

namespace {

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        FILTER_INIT init{};
        FilterInit(&init);
        session_ = new LSXLsiSession();
        gSessions[0].store(session_);
        ctx_ = std::make_unique<FakeFilterContext>(session_);
        ctx_->get()->privateContext = nullptr;  // the parsed-request event makes it
    }
    void TearDown() override {
        ctx_.reset();
        TerminateFilter(0);
        debug_level = 0;
    }
    dsapi_request_context* Parsed(DWORD method = DSAPI_METHOD_GET, DWORD* rc = nullptr) {
        FILTER_PARSED_REQUEST record{};
        record.method = method;
        record.GetHeader = &FakeFilterContext::GetHeader;
        DWORD r = HandleParsedRequest(ctx_->get(), &record);
        if (rc) *rc = r;
        return static_cast<dsapi_request_context*>(ctx_->get()->privateContext);
    }
    DWORD Authenticated(FILTER_AUTHENTICATE* record) {
        record->GetHeader = &FakeFilterContext::GetHeader;
        return Authenticate(ctx_->get(), record);
    }

    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
    LSXLsiSession* session_ = nullptr;
    std::unique_ptr<FakeFilterContext> ctx_;
};

TEST_F(EventsTest, TakesOverOnlyApiTolvoWhileEnabled) {
    const struct {
        const char* url;
        const char* api;
        bool taken;
    } cases[] = {
        {"/apps/a.nsf/api/tolvo/documents", "1", true},
        {"/APPS/A.NSF/API/TOLVO/views", "1", true},
        {"/api/tolvo", "1", true},
        {"/apps/a.nsf/api/data/documents", "1", false},
        {"/index.html", "1", false},
        {"/apps/a.nsf/api/tolvo/documents", "0", false},
        {"/apps/a.nsf/api/tolvo/documents", "2", false},
        {"/apps/a.nsf/api/tolvo/documents", "", false},
    };
    for (const auto& c : cases) {
        OSSetEnvironmentVariable("KorbaneTolvoAPI", c.api);
        ctx_->get()->privateContext = nullptr;
        ctx_->url = c.url;
        DWORD rc = 99;
        dsapi_request_context* made = Parsed(DSAPI_METHOD_GET, &rc);
        EXPECT_EQ(rc, c.taken ? 2u : 0u) << c.url << " " << c.api;
        EXPECT_EQ(made != nullptr, c.taken) << c.url;
        if (made) {
            EXPECT_EQ(made->session, session_);
        }
    }
}

// A server's header callback that copies the value's bytes alone, over
// whatever the field held, and answers their count: each value still ends
// at its length.
int UnterminatedHeader(FILTER_CONTEXT* c, const char* name, char* buffer, DWORD size, DWORD* errID) {
    *errID = 0;
    memset(buffer, 'z', size);
    const char* value = strcasecmp(name, "X-Items-List") == 0 ? "Subject,Body"
                        : strcasecmp(name, "Accept") == 0    ? "text/html"
                                                             : nullptr;
    (void)c;
    if (!value) return 0;
    const size_t n = strlen(value) < size - 1 ? strlen(value) : size - 1;
    memcpy(buffer, value, n);
    return int(strlen(value));
}

TEST_F(EventsTest, HeaderValuesEndAtTheirLength) {
    FILTER_PARSED_REQUEST parsed{};
    parsed.method = DSAPI_METHOD_GET;
    parsed.GetHeader = &UnterminatedHeader;
    ASSERT_EQ(HandleParsedRequest(ctx_->get(), &parsed), 2u);
    auto* r = static_cast<dsapi_request_context*>(ctx_->get()->privateContext);
    ASSERT_NE(r, nullptr);
    FILTER_AUTHENTICATE auth{};
    auth.GetHeader = &UnterminatedHeader;
    EXPECT_EQ(Authenticate(ctx_->get(), &auth), 0u);
    EXPECT_STREQ(r->accept, "text/html");
    ASSERT_NE(r->items_list, nullptr);
    EXPECT_STREQ(r->items_list, "Subject,Body");
    EXPECT_STREQ(r->form, "");
}

TEST_F(EventsTest, HeadersAreCutToTheirFields) {
    ctx_->headers = {
        {"Accept", std::string(100, 'a')},
        {"X-JSON-Format", std::string(100, 'j')},
        {"X-Key-Value", std::string(100, 'k')},
        {"X-Videda-Form", std::string(200, 'f')},
        {"X-Tolvo-Properties", std::string(300, 'p')},
        {"X-Items-List", std::string(40000, 'i')},
        {"Content-Type", std::string(200, 'c')},
        {"X-Tolvo-Flags", "12345678"},
    };
    DWORD rc = 0;
    dsapi_request_context* r = Parsed(DSAPI_METHOD_GET, &rc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rc, 2u);
    EXPECT_EQ(strlen(r->accept), 63u);
    EXPECT_EQ(strlen(r->json_format), 63u);
    EXPECT_EQ(strlen(r->key_value), 63u);
    FILTER_AUTHENTICATE auth{};
    EXPECT_EQ(Authenticated(&auth), 0u);
    EXPECT_EQ(strlen(r->accept), 63u);
    EXPECT_EQ(strlen(r->form), 131u);
    EXPECT_EQ(strlen(r->properties), 255u);
    EXPECT_EQ(strlen(r->content_type), 131u);
    ASSERT_NE(r->items_list, nullptr);
    EXPECT_EQ(strlen(r->items_list), 32703u);
    EXPECT_EQ(r->flags, 1234567u);  // an 8-byte buffer keeps 7 digits
    EXPECT_TRUE(ctx_->writes().empty());

    // Values that fit are kept whole; absent headers leave the fields empty.
    ctx_->get()->privateContext = nullptr;
    ctx_->headers = {{"Accept", "application/json"}, {"X-Tolvo-Flags", "42abc"}};
    r = Parsed();
    FILTER_AUTHENTICATE auth2{};
    Authenticated(&auth2);
    EXPECT_STREQ(r->accept, "application/json");
    EXPECT_STREQ(r->form, "");
    EXPECT_EQ(r->items_list, nullptr);
    EXPECT_EQ(r->flags, 42u);
}

TEST_F(EventsTest, PatchHeaderAndMethodCodes) {
    const struct {
        const char* patch;  // null: no header
        DWORD method;
        DWORD storedMethod;
        DWORD patchFlag;
    } cases[] = {
        {"Yes", 4, 4, 1},    {"yes", 3, 3, 1},     {"True", 4, 4, 1},  {"t", 4, 4, 1},   {"No", 4, 4, 0},
        {"1", 4, 4, 0},      {"", 4, 4, 0},        {nullptr, 4, 4, 0}, {"Y", 11, 4, 1},
        // PATCH (11) always patches; other codes above 10 are PUT as the header says.
        {"no", 11, 4, 1},    {nullptr, 11, 4, 1},  {nullptr, 12, 4, 0}, {"y", 12, 4, 1},
        {nullptr, 10, 10, 0}, {nullptr, 2, 2, 0},
    };
    for (const auto& c : cases) {
        ctx_->get()->privateContext = nullptr;
        ctx_->headers.clear();
        if (c.patch) ctx_->headers.push_back({"X-Patch", c.patch});
        dsapi_request_context* r = Parsed(c.method);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->method, c.storedMethod) << c.method;
        EXPECT_EQ(r->patch, c.patchFlag) << (c.patch ? c.patch : "(none)");
        FILTER_AUTHENTICATE auth{};
        Authenticated(&auth);
        EXPECT_EQ(r->patch, c.patchFlag) << "authenticate " << (c.patch ? c.patch : "(none)");
    }
}

TEST_F(EventsTest, HeaderErrorWordsAnswer500) {
    ctx_->headers = {{"Accept", "x"}};
    ctx_->headerError = DSAPI_ERR_MEMORY;
    DWORD rc = 0;
    Parsed(DSAPI_METHOD_GET, &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_NE(ctx_->all().find("Error: DSAPI Memory error for 'Accept header'"), std::string::npos);
    ctx_->clear();
    FILTER_AUTHENTICATE auth{};
    EXPECT_EQ(Authenticated(&auth), 1u);
    EXPECT_NE(ctx_->all().find("Error: DSAPI Memory error for 'X-Patch header'"), std::string::npos);
    // 1001 (value cut) is not an error.
    ctx_->clear();
    ctx_->headerError = DSAPI_ERR_BUFFER_TOO_SMALL;
    ctx_->get()->privateContext = nullptr;
    Parsed(DSAPI_METHOD_GET, &rc);
    EXPECT_EQ(rc, 2u);
    EXPECT_TRUE(ctx_->writes().empty());
}

TEST_F(EventsTest, AuthenticateMarksServerAuthenticatedRequestsBasic) {
    Parsed();
    const struct {
        DWORD cache, pre, type, expected;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 5, 5}};
    for (const auto& c : cases) {
        FILTER_AUTHENTICATE auth{};
        auth.foundInCache = c.cache;
        auth.preAuthenticated = c.pre;
        auth.authType = c.type;
        EXPECT_EQ(Authenticated(&auth), 0u);
        EXPECT_EQ(auth.authType, c.expected);
    }
}

TEST_F(EventsTest, TranslateCutsThePathAndRefusesDataServices) {
    const struct {
        const char* url;
        const char* path;
        const char* das;
        DWORD rc;
        const char* pathAfter;
    } cases[] = {
        {"/apps/a.nsf/api/tolvo/documents", "/apps/a.nsf/api/tolvo/documents", "0", 2, "/apps/a.nsf"},
        {"/apps/A.NSF/api/tolvo/documents", "/apps/A.NSF/api/tolvo/documents", "0", 2, "/apps/A.NSF"},
        {"/apps/a/api/tolvo/documents", "/apps/a/api/tolvo/documents", "0", 0, "/apps/a/api/tolvo/documents"},
        {"/other/a.nsf/x", "/other/a.nsf/x", "0", 0, "/other/a.nsf/x"},
        {"/apps/a.nsf/api/data/documents", "/apps/a.nsf/api/data/documents", "1", 1,
         "/apps/a.nsf/api/data/documents"},
        {"/apps/a.nsf/api/data/documents", "/apps/a.nsf/api/data/documents", "0", 0,
         "/apps/a.nsf/api/data/documents"},
    };
    for (const auto& c : cases) {
        OSSetEnvironmentVariable("KorbaneTolvoDisableDAS", c.das);
        ctx_->clear();
        char path[256];
        strcpy(path, c.path);
        FILTER_TRANSLATE_REQUEST record{};
        record.url = c.url;
        record.pathBuffer = path;
        record.bufferSize = sizeof path;
        EXPECT_EQ(HandleTranslateRequest(ctx_->get(), &record), c.rc) << c.url;
        EXPECT_STREQ(path, c.pathAfter);
        if (c.rc == 1) {
            EXPECT_NE(ctx_->all().find("HTTP/1.1 500 Internal Server Error"), std::string::npos);
            EXPECT_NE(ctx_->all().find("DSAPI - Videda Access Services API disabled in VADAV.INI"),
                      std::string::npos);
        }
    }
    // The refusal applies while the filter is off too.
    OSSetEnvironmentVariable("KorbaneTolvoAPI", "0");
    OSSetEnvironmentVariable("KorbaneTolvoDisableDAS", "1");
    char path[64] = "/a.nsf/api/data/x";
    FILTER_TRANSLATE_REQUEST record{"/a.nsf/api/data/x", path, sizeof path, 0};
    EXPECT_EQ(HandleTranslateRequest(ctx_->get(), &record), 1u);
}

TEST_F(EventsTest, AnonymousRefusedUnlessAllowed) {
    const struct {
        const char* user;
        const char* allow;
        bool accepted;
    } cases[] = {
        {"Anonymous", "0", false},
        {"anonymous", "", false},
        {"Anonymous", "1", true},
        {"CN=Jane Doe/O=Test", "0", true},
    };
    for (const auto& c : cases) {
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", c.allow);
        ctx_->get()->privateContext = nullptr;
        ctx_->clear();
        ctx_->user = c.user;
        ctx_->url = "/apps/a.nsf/api/tolvo/";
        Parsed();
        FILTER_PROCESS_REQUEST record{};
        record.url = ctx_->url.c_str();
        record.userAccepted = 7;
        DWORD rc = ProcessRequest(ctx_->get(), &record);
        EXPECT_EQ(record.userAccepted, c.accepted ? 1u : 0u) << c.user << " " << c.allow;
        if (c.accepted) {
            EXPECT_EQ(rc, 1u);  // the router answered (no configuration: 403)
            EXPECT_NE(ctx_->all().find("HTTP/1.1 403 Forbidden"), std::string::npos);
            EXPECT_STREQ(session_->user_name, c.user);
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_TRUE(ctx_->writes().empty());
        }
    }
}

TEST_F(EventsTest, RequestValuesReachTheSessionUnderTheFlag) {
    ctx_->headers = {{"Accept", "text/csv"},
                     {"X-JSON-Format", "videda"},
                     {"X-Videda-Form", "Order"},
                     {"X-Items-List", "Subject,Body"},
                     {"X-Tolvo-Flags", "9"}};
    Parsed();
    FILTER_AUTHENTICATE auth{};
    Authenticated(&auth);
    FILTER_PROCESS_REQUEST record{};
    record.url = ctx_->url.c_str();
    ProcessRequest(ctx_->get(), &record);
    EXPECT_STREQ(session_->user_name, "CN=Jane Doe/O=Test");
    EXPECT_STREQ(session_->accept, "text/csv");
    EXPECT_STREQ(session_->json_format, "videda");
    EXPECT_STREQ(session_->form, "Order");
    EXPECT_EQ(session_->request_flags, 9u);
    ASSERT_NE(session_->items_list, nullptr);
    EXPECT_STREQ(session_->items_list, "Subject,Body");
    EXPECT_EQ(mutex_locked.load(), 0);  // cleared on the way out

    // The next request without the header drops the old copy.
    ctx_->get()->privateContext = nullptr;
    ctx_->headers.clear();
    Parsed();
    Authenticated(&auth);
    ProcessRequest(ctx_->get(), &record);
    EXPECT_EQ(session_->items_list, nullptr);
    EXPECT_STREQ(session_->accept, "");
}

// A URL beyond 255 characters: with the marker beyond them it is left to the
// server; with the marker within, cutting it would answer another request
// (its "&format=csv" lost): refused instead.
TEST_F(EventsTest, UrlsBeyond255Characters) {
    const struct {
        std::string url;
        DWORD answered;
    } cases[] = {
        {"/" + std::string(300, 'a') + "/api/tolvo/documents", 0u},
        {"/demo.nsf/api/tolvo/views/Contacts?x=" + std::string(240, 'a') + "&format=csv", 1u},
    };
    for (const auto& c : cases) {
        ctx_->clear();
        ctx_->url = c.url;
        Parsed();
        FILTER_PROCESS_REQUEST record{};
        record.url = ctx_->url.c_str();
        EXPECT_EQ(ProcessRequest(ctx_->get(), &record), c.answered) << c.url;
        const std::string raw = ctx_->all();
        if (c.answered) {
            EXPECT_EQ(raw.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << raw;
            EXPECT_NE(raw.find("Request URL longer than 255 characters"), std::string::npos);
        } else {
            EXPECT_TRUE(log_.contains("Korbane Tolvo: /api/tolvo not found in /aaaa"));
            EXPECT_TRUE(raw.empty());
        }
        EXPECT_EQ(mutex_locked.load(), 0);
    }
}

TEST_F(EventsTest, BusyFlagHeldTooLongGets503WithoutTakingOver) {
    // A holder that never lets go: the waiting request logs each retry,
    // then the override line, and answers 503 instead of sharing the session.
    debug_level = 1;
    Parsed();
    mutex_locked.store(1);
    FILTER_PROCESS_REQUEST record{};
    record.url = ctx_->url.c_str();
    EXPECT_EQ(ProcessRequest(ctx_->get(), &record), 1u);
    EXPECT_EQ(mutex_locked.load(), 1);  // still the holder's
    mutex_locked.store(0);
    std::string raw = ctx_->all();
    EXPECT_EQ(raw.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_EQ(HeaderOf(raw, "Retry-After"), "120");
    EXPECT_TRUE(log_.contains("DBG Waiting on mutex lock, retry #1"));
    EXPECT_TRUE(log_.contains("DBG Waiting on mutex lock, retry #150"));
    EXPECT_FALSE(log_.contains("retry #151"));
    // It says what it did: gave up and answered 503; nothing was overridden.
    EXPECT_TRUE(log_.contains("Korbane Tolvo: Still busy after #151 retries; the request is answered 503"));
    EXPECT_FALSE(log_.contains("Overriding"));
    EXPECT_STREQ(session_->user_name, "");  // the session was not touched
}

}  // namespace
