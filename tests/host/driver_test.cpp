// The in-process DSAPI driver with the test filter: event order and mask,
// header reads, per-request memory, portioned and malformed responses, the
// host's own answers (404, static files, 401) and concurrent requests.
#include "host_driver.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "paths.h"

using tolvo::host::Driver;
using tolvo::host::DriverOptions;
using tolvo::host::FilterLibrary;
using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;

namespace {

const char kDefaultMask[] = "2602";

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_.writeFile("html/index.html", "<p>welcome</p>");
        data_.writeFile("html/docs/a.txt", "file a");
        data_.writeFile("secret.txt", "outside html");
        Load(kDefaultMask);
    }
    void TearDown() override {
        driver_.reset();
        filter_.reset();
        unsetenv("TOLVO_TESTFILTER_MASK");
    }

    void Load(const char* mask) {
        driver_.reset();
        filter_.reset();
        setenv("TOLVO_TESTFILTER_MASK", mask, 1);
        std::string error;
        filter_ = FilterLibrary::Load(tolvo::test::TestFilter(), &error);
        ASSERT_TRUE(filter_) << error;
        DriverOptions options;
        options.htmlDirectory = data_.file("html");
        options.realm = "Test \"Realm\"";
        options.authenticate = [](const std::string& user, const std::string& password, std::string* name) {
            if (user == "jane" && password == "s3cret:with colon") {
                *name = "CN=Jane Doe/O=Test";
                return tolvo::host::CredentialCheck::Accepted;
            }
            if (user == "broken") return tolvo::host::CredentialCheck::Failed;
            return tolvo::host::CredentialCheck::Refused;
        };
        driver_ = std::make_unique<Driver>(filter_.get(), options);
    }

    HttpResponse Run(const std::string& method, const std::string& url, const std::string& body = "",
                     tolvo::host::HeaderList headers = {}, tolvo::host::FoundStaticFile* found = nullptr) {
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.body = body;
        request.headers = std::move(headers);
        return driver_->Run(request, found);
    }
    // The front's way: what the path names found first, then the run with it.
    HttpResponse RunFound(const std::string& method, const std::string& url, bool* named = nullptr) {
        auto found = driver_->FindStaticFile(url);
        if (named) *named = found.has_value();
        return Run(method, url, "", {}, found ? &*found : nullptr);
    }

    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
    std::unique_ptr<FilterLibrary> filter_;
    std::unique_ptr<Driver> driver_;
};

TEST_F(DriverTest, RaisesRegisteredEventsInServerOrder) {
    const struct {
        const char* mask;
        const char* events;
    } cases[] = {
        {"2602", "0002 2000 0200 0400"}, {"0400", "0400"},      {"0402", "0002 0400"},
        {"2400", "2000 0400"},           {"0600", "0200 0400"}, {"2602", "0002 2000 0200 0400"},
    };
    for (const auto& c : cases) {
        Load(c.mask);
        HttpResponse r = Run("GET", "/t/events");
        EXPECT_EQ(r.status, 200) << c.mask;
        EXPECT_EQ(r.body, c.events) << c.mask;
        EXPECT_TRUE(r.fromFilter);
    }
    Load("0002");  // never sees the process event: the host answers
    EXPECT_EQ(Run("GET", "/t/events").status, 404);
}

TEST_F(DriverTest, StopsRaisingEventsOnceTheFilterAnswered) {
    // Had the driver gone on, the process event would write a second response
    // and the checked length would no longer match.
    const struct {
        const char* stop;
        const char* events;
    } cases[] = {{"0002", "0002"}, {"2000", "0002 2000"}, {"0200", "0002 2000 0200"}};
    for (const auto& c : cases) {
        HttpResponse r = Run("GET", std::string("/t/events?stop=") + c.stop);
        EXPECT_EQ(r.status, 200) << c.stop;
        EXPECT_EQ(r.body, c.events) << c.stop;
    }
}

TEST_F(DriverTest, HeaderReadsCutToTheBufferWithErrorWord1001) {
    tolvo::host::HeaderList headers = {{"X-Long", "abcdefghij"}, {"X-Empty", ""}};
    HttpResponse r = Run("GET", "/t/headers?name=X-Long&sizes=1,4,10,11,64", "", headers);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "1:10:1001:\n"
              "4:10:1001:abc\n"
              "10:10:1001:abcdefghi\n"
              "11:10:0:abcdefghij\n"
              "64:10:0:abcdefghij\n");
    // Names match without regard to case; absent headers give 0 and an empty buffer.
    EXPECT_EQ(Run("GET", "/t/headers?name=x-LONG&sizes=4", "", headers).body, "4:10:1001:abc\n");
    EXPECT_EQ(Run("GET", "/t/headers?name=X-None&sizes=8", "", headers).body, "8:0:0:\n");
    // A zero-sized buffer is refused, not written to.
    EXPECT_EQ(Run("GET", "/t/headers?name=X-Long&sizes=0", "", headers).body, "0:0:1002:\n");
}

TEST_F(DriverTest, PerRequestMemoryIsReleasedWhenTheRequestEnds) {
    ASSERT_EQ(Driver::LiveRequestBlocks(), 0);
    HttpResponse r = Run("GET", "/t/alloc?n=200");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "allocated");
    EXPECT_EQ(Driver::LiveRequestBlocks(), 0);
    // Also when the filter leaves the request to the host.
    Run("GET", "/t/pass?n=3");
    Run("GET", "/t/raw", "not http");
    EXPECT_EQ(Driver::LiveRequestBlocks(), 0);
}

TEST_F(DriverTest, ResponsesWrittenInPortionsArriveWhole) {
    // The large ones twice: the second answer is written into the buffer the
    // first one left, which must not show through.
    for (size_t n : {size_t(0), size_t(1), size_t(64342), size_t(200000), size_t(3 << 20), size_t(2 << 20),
                     size_t(3 << 20)}) {
        HttpResponse r = Run("GET", "/t/big?n=" + std::to_string(n));
        ASSERT_EQ(r.status, 200) << n;
        ASSERT_EQ(r.body.size(), n);
        for (size_t i = 0; i < n; ++i)
            if (r.body[i] != char('a' + i % 26)) FAIL() << "byte " << i << " of " << n;
        EXPECT_EQ(*r.Header("X-Test-Filter"), "yes");
        EXPECT_EQ(r.Header("Content-Length"), nullptr);  // recomputed on the way out
    }
    // The raw form relays every header and the body.
    std::string raw = Run("GET", "/t/big?n=3").Serialize();
    EXPECT_EQ(raw,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Test-Filter: yes\r\n"
              "Content-Length: 3\r\n\r\nabc");
}

TEST_F(DriverTest, UnhandledRequestsGetTheHostsAnswer) {
    for (const char* url : {"/t/pass", "/t/handled", "/nothing/here", "/x/../secret.txt"}) {
        HttpResponse r = Run("GET", url);
        EXPECT_EQ(r.status, 404) << url;
        EXPECT_FALSE(r.fromFilter) << url;
        EXPECT_NE(r.body.find("Not Found"), std::string::npos);
    }
}

TEST_F(DriverTest, MalformedFilterResponsesBecome500) {
    const struct {
        const char* raw;
        int status;
    } cases[] = {
        {"HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 201},
        {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nhi", 200},
        {"HTTP/1.1 200\r\n\r\nno reason", 200},
        {"HTTP/1.1 2x0 Broken\r\n\r\n", 500},
        {"HTTP/1.1 099 Low\r\n\r\n", 500},
        {"HTTP/1.1 700 High\r\n\r\n", 500},
        {"HTTP/2 200 OK\r\n\r\n", 500},
        {"garbage without lines", 500},
        {"HTTP/1.1 200 OK\r\n", 500},
        {"HTTP/1.1 200 OK\r\nBad Header\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nX-Split: a\rb\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\nabc", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\nabc", 500},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 500},
        {"HTTP/1.1 204 No Content\r\n\r\nbody", 500},
        // folded header lines continue the header before them
        {"HTTP/1.1 200 OK\r\nContent-type: text/csv; a;\r\n  filename=\"r.csv\"  \r\n\r\n", 200},
        {"HTTP/1.1 200 OK\r\n  orphan\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\tmore\r\n\r\n", 500},
        {"HTTP/1.1 200 OK\r\nX-A: v\r\n \x01\r\n\r\n", 500},
    };
    for (const auto& c : cases) {
        for (const char* portion : {"1", "5", "1000"}) {
            log_.clear();
            HttpResponse r = Run("POST", std::string("/t/raw?portion=") + portion, c.raw);
            EXPECT_EQ(r.status, c.status) << c.raw;
            if (c.status == 500) {
                EXPECT_FALSE(r.fromFilter);
                EXPECT_TRUE(log_.contains("Filter response to POST /t/raw")) << c.raw;
            }
        }
    }
    HttpResponse ok = Run("POST", "/t/raw", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nhi");
    EXPECT_EQ(ok.body, "hi");
    EXPECT_EQ(*ok.Header("content-type"), "text/plain");
    // A declared length: the body is kept apart from its header block, which
    // may end inside any portion.
    for (const char* portion : {"1", "5", "37", "1000"}) {
        HttpResponse r = Run("POST", std::string("/t/raw?portion=") + portion,
                             "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nX-After: v\r\n\r\nGr\xC3\xBC\xC3\x9F" "e \n\r\n\r\n");
        EXPECT_EQ(r.status, 200) << portion;
        EXPECT_EQ(r.body, "Gr\xC3\xBC\xC3\x9F" "e \n\r\n\r\n") << portion;
        EXPECT_EQ(*r.Header("X-After"), "v") << portion;
    }
    HttpResponse folded = Run(
        "POST", "/t/raw", "HTTP/1.1 200 OK\r\nContent-type: text/csv; a;\r\n  filename=\"r.csv\"  \r\n\r\n");
    EXPECT_EQ(*folded.Header("content-type"), "text/csv; a; filename=\"r.csv\"");
    // Claiming the request without writing anything.
    EXPECT_EQ(Run("GET", "/t/silent").status, 500);
    EXPECT_TRUE(log_.contains("no response written"));
}

TEST_F(DriverTest, TooLargeFilterResponseIsRefused) {
    DriverOptions options = driver_->Options();
    options.maxResponseBytes = 1000;
    Driver small(filter_.get(), options);
    HttpRequest request;
    request.url = "/t/big?n=5000";
    EXPECT_EQ(small.Run(request).status, 500);
    request.url = "/t/big?n=500";
    EXPECT_EQ(small.Run(request).status, 200);
}

TEST_F(DriverTest, ServerSupportGivesTheAuthenticatedUser) {
    auto basic = [](const char* b64) { return tolvo::host::HeaderList{{"Authorization", b64}}; };
    EXPECT_EQ(Run("GET", "/t/user").body, "Anonymous||0");
    // jane:s3cret:with colon
    EXPECT_EQ(Run("GET", "/t/user", "", basic("Basic amFuZTpzM2NyZXQ6d2l0aCBjb2xvbg==")).body,
              "CN=Jane Doe/O=Test|jane|1");
    for (const char* bad : {"Basic amFuZTp3cm9uZw==",      // jane:wrong
                            "Basic bm9ib2R5OnMzY3JldA==",  // nobody:s3cret
                            "Basic !!!", "Basic", "Bearer abc", "Basic OnB3"}) {
        log_.clear();
        HttpResponse r = Run("GET", "/t/user", "", basic(bad));
        EXPECT_EQ(r.status, 401) << bad;
        ASSERT_NE(r.Header("WWW-Authenticate"), nullptr) << bad;
        EXPECT_EQ(*r.Header("WWW-Authenticate"), "Basic realm=\"Test \\\"Realm\\\"\"");
        EXPECT_EQ(r.user, "Anonymous");
        EXPECT_TRUE(log_.contains("Authentication failed")) << bad;
        EXPECT_FALSE(log_.contains("wrong"));  // no password in the log
    }
    // A check that could not be made is the server's failure: no challenge.
    HttpResponse r = Run("GET", "/t/user", "", basic("Basic YnJva2VuOng="));  // broken:x
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("WWW-Authenticate"), nullptr);
    EXPECT_FALSE(r.fromFilter);
}

TEST_F(DriverTest, AnonymousRefusedByTheFilterIsAskedToLogIn) {
    HttpResponse r = Run("GET", "/t/members");
    EXPECT_EQ(r.status, 401);
    ASSERT_NE(r.Header("WWW-Authenticate"), nullptr);
    EXPECT_EQ(*r.Header("WWW-Authenticate"), "Basic realm=\"Test \\\"Realm\\\"\"");
    EXPECT_EQ(
        Run("GET", "/t/members", "", {{"Authorization", "Basic amFuZTpzM2NyZXQ6d2l0aCBjb2xvbg=="}}).body,
        "members only");
    // A request the filter leaves alone without refusing the user stays the host's.
    EXPECT_EQ(Run("GET", "/t/nothing-here").status, 404);
}

TEST_F(DriverTest, FailedLoginsFromOneAddressAreThrottled) {
    int checks = 0;
    DriverOptions options = driver_->Options();
    options.authenticate = [&checks](const std::string& user, const std::string& password,
                                     std::string* name) {
        ++checks;
        *name = "CN=Jane Doe/O=Test";
        return user == "jane" && password == "right" ? tolvo::host::CredentialCheck::Accepted
                                                     : tolvo::host::CredentialCheck::Refused;
    };
    options.loginFailureLimit = 3;
    options.throttle = std::make_shared<tolvo::host::LoginThrottle>(3, std::chrono::seconds(60));
    Driver driver(filter_.get(), options);
    auto run = [&](const char* address, const char* credentials) {
        HttpRequest request;
        request.url = "/t/user";
        request.remoteAddress = address;
        if (*credentials) request.headers = {{"Authorization", credentials}};
        return driver.Run(request);
    };
    const char kWrong[] = "Basic amFuZTp3cm9uZw==", kRight[] = "Basic amFuZTpyaWdodA==";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run("10.0.0.1", kWrong).status, 401);
    EXPECT_TRUE(log_.contains("HTTP: 3 failed logins from 10.0.0.1"));
    // Past the limit the address gets no check, not even of the right password.
    for (const char* credentials : {kWrong, kRight}) {
        HttpResponse r = run("10.0.0.1", credentials);
        EXPECT_EQ(r.status, 429);
        ASSERT_NE(r.Header("Retry-After"), nullptr);
        int wait = std::stoi(*r.Header("Retry-After"));
        EXPECT_TRUE(wait >= 1 && wait <= 60) << wait;
    }
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(run("10.0.0.1", "").body, "Anonymous||0");  // no credentials, no check
    EXPECT_EQ(run("10.0.0.2", kRight).body, "CN=Jane Doe/O=Test|jane|1");
}

TEST_F(DriverTest, RequestRecordAndBody) {
    EXPECT_EQ(Run("POST", "/t/body", "hello").body, "3 5 hello");
    EXPECT_EQ(Run("PATCH", "/t/body", "{}").body, "11 2 {}");
    EXPECT_EQ(Run("DELETE", "/t/body").body, "5 0 ");
    EXPECT_EQ(Run("BREW", "/t/body").body, "9 0 ");
}

// Settings are read from a kept copy between requests; every way of editing
// vadav.ini from outside is seen by the next request.
TEST_F(DriverTest, NextRequestSeesOutsideEditsOfSettings) {
    const std::string ini = data_.file("vadav.ini");
    auto setting = [&] { return Run("GET", "/t/setting?name=Colour").body; };
    EXPECT_EQ(setting(), "(none)");
    const struct {
        const char* how;
        std::function<void()> edit;
        const char* seen;
    } steps[] = {
        {"made", [&] { ASSERT_TRUE(data_.writeFile("vadav.ini", "Colour=red\n")); }, "red"},
        {"written in place", [&] {
             FILE* f = std::fopen(ini.c_str(), "r+");
             ASSERT_NE(f, nullptr);
             std::fputs("Colour=tan\n", f);
             std::fclose(f);
         }, "tan"},
        {"replaced", [&] {
             ASSERT_TRUE(data_.writeFile("vadav.ini.new", "Colour=blue\n"));
             ASSERT_EQ(std::rename((ini + ".new").c_str(), ini.c_str()), 0);
         }, "blue"},
        {"removed", [&] { ASSERT_EQ(std::remove(ini.c_str()), 0); }, "(none)"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        step.edit();
        EXPECT_EQ(setting(), step.seen);
        EXPECT_EQ(setting(), step.seen);
    }
}

TEST_F(DriverTest, StaticFilesStayInsideTheHtmlFolder) {
    const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";
    ASSERT_TRUE(data_.writeFile("html/gr\xC3\xBC\xC3\x9F" "e.html", greeting));
    ASSERT_EQ(symlink(data_.file("secret.txt").c_str(), data_.file("html/link.txt").c_str()), 0);
    // Links that stay inside the folder are followed.
    ASSERT_EQ(symlink(data_.file("html/docs/a.txt").c_str(), data_.file("html/inside.txt").c_str()), 0);
    ASSERT_EQ(symlink("docs", data_.file("html/alias").c_str()), 0);
    ASSERT_EQ(symlink("..", data_.file("html/out").c_str()), 0);
    // A folder's index.html that is a link, leaving or staying inside.
    ASSERT_TRUE(data_.writeFile("html/kept/readme.txt", "-"));
    ASSERT_EQ(symlink("../docs/a.txt", data_.file("html/kept/index.html").c_str()), 0);
    ASSERT_TRUE(data_.writeFile("html/exit/readme.txt", "-"));
    ASSERT_EQ(symlink(data_.file("secret.txt").c_str(), data_.file("html/exit/index.html").c_str()), 0);
    ASSERT_EQ(mkfifo(data_.file("html/pipe").c_str(), 0600), 0);  // never opened to block the request
    const struct {
        const char* method;
        const char* url;
        bool named;  // what the front is told of the path alone
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/", true, 200, "<p>welcome</p>"},
        {"GET", "/index.html?x=1", true, 200, "<p>welcome</p>"},
        {"GET", "/docs/a.txt", true, 200, "file a"},
        {"GET", "/docs//a.txt", true, 200, "file a"},
        {"GET", "/docs/%61.txt", true, 200, "file a"},
        {"GET", "/gr%C3%BC%C3%9Fe.html", true, 200, greeting.c_str()},
        {"HEAD", "/docs/a.txt", true, 200, "file a"},
        {"GET", "/index.html/cutpath/anything", false, 200, "<p>welcome</p>"},  // path cut by the filter
        {"GET", "/../secret.txt", false, 404, nullptr},
        {"GET", "/%2e%2e/secret.txt", false, 404, nullptr},
        {"GET", "/docs/..%2f..%2fsecret.txt", false, 404, nullptr},
        {"GET", "/link.txt", true, 404, nullptr},
        {"GET", "/out/secret.txt", true, 404, nullptr},
        {"GET", "/exit/", true, 404, nullptr},
        {"GET", "/kept", true, 200, "file a"},
        {"GET", "/inside.txt", true, 200, "file a"},
        {"GET", "/alias/a.txt", true, 200, "file a"},
        {"GET", "/.hidden", false, 404, nullptr},
        {"GET", "/docs/a.txt%00.html", false, 404, nullptr},
        {"GET", "/docs/missing", false, 404, nullptr},
        {"GET", "/docs/a.txt/more", false, 404, nullptr},
        {"GET", "/docs", true, 404, nullptr},  // a folder without index.html
        {"GET", "/pipe", true, 404, nullptr},
        {"POST", "/docs/a.txt", true, 405, nullptr},
    };
    // The front finds what the path names first and runs the request with
    // it; other callers run it alone. Both give the same answers.
    for (bool asked : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(asked ? "found first: " : "") + c.method + " " + c.url);
            bool named = false;
            HttpResponse r = asked ? RunFound(c.method, c.url, &named) : Run(c.method, c.url);
            if (asked) {
                EXPECT_EQ(named, c.named);
            }
            EXPECT_EQ(r.status, c.status);
            if (c.body) {
                EXPECT_EQ(r.body, c.body);
            }
        }
    EXPECT_EQ(*Run("GET", "/docs/a.txt").Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(*RunFound("GET", "/gr%C3%BC%C3%9Fe.html").Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(*RunFound("GET", "/").Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(Run("HEAD", "/docs/a.txt").Serialize(true).find("file a"), std::string::npos);
}

// A file found for one path serves only a run of that path; a run without
// it reads the file as it is then.
TEST_F(DriverTest, AFileFoundForOnePathServesNoOther) {
    auto found = driver_->FindStaticFile("/docs/a.txt");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Run("GET", "/index.html", "", {}, &*found).body, "<p>welcome</p>");
    ASSERT_TRUE(data_.writeFile("html/docs/a.txt.new", "\xE6\x9D\xB1\xE4\xBA\xAC"));
    ASSERT_EQ(std::rename(data_.file("html/docs/a.txt.new").c_str(), data_.file("html/docs/a.txt").c_str()), 0);
    EXPECT_EQ(Run("GET", "/docs/a.txt").body, "\xE6\x9D\xB1\xE4\xBA\xAC");
    // Found, then replaced: the run serves what was found.
    found = driver_->FindStaticFile("/docs/a.txt");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(data_.writeFile("html/docs/a.txt.new", "\xF0\x9F\x98\x80"));
    ASSERT_EQ(std::rename(data_.file("html/docs/a.txt.new").c_str(), data_.file("html/docs/a.txt").c_str()), 0);
    EXPECT_EQ(Run("GET", "/docs/a.txt", "", {}, &*found).body, "\xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(Run("GET", "/docs/a.txt").body, "\xF0\x9F\x98\x80");
}

TEST_F(DriverTest, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                size_t n = size_t(100 + t * 37 + i);
                HttpRequest request;
                request.url = "/t/big?n=" + std::to_string(n);
                HttpResponse r = driver_->Run(request);
                if (r.status == 200 && r.body.size() == n) ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 200);
    EXPECT_EQ(Driver::LiveRequestBlocks(), 0);
}

TEST(FilterLibraryTest, LoadFailuresAreReported) {
    std::string error;
    EXPECT_FALSE(FilterLibrary::Load("/nonexistent/libnone.so", &error));
    EXPECT_NE(error.find("/nonexistent/libnone.so"), std::string::npos);
    EXPECT_FALSE(FilterLibrary::Load("libm.so.6", &error));
    EXPECT_NE(error.find("no FilterInit entry point"), std::string::npos);
}

TEST(FilterLibraryTest, InitOnceAndTerminateOnce) {
    // Keep the library loaded across the driver's dlclose to read its counters.
    void* keep = dlopen(tolvo::test::TestFilter().c_str(), RTLD_NOW);
    ASSERT_TRUE(keep);
    auto inits = reinterpret_cast<int (*)()>(dlsym(keep, "TestFilterInitCalls"));
    auto terms = reinterpret_cast<int (*)()>(dlsym(keep, "TestFilterTerminateCalls"));
    ASSERT_TRUE(inits && terms);
    int i0 = inits(), t0 = terms();
    {
        std::string error;
        auto lib = FilterLibrary::Load(tolvo::test::TestFilter(), &error);
        ASSERT_TRUE(lib) << error;
        EXPECT_EQ(lib->Description(), "Tolvo test filter");
        EXPECT_EQ(lib->EventMask(), 0x2602u);
        EXPECT_EQ(inits(), i0 + 1);
        EXPECT_EQ(terms(), t0);
        lib->Terminate();
        lib->Terminate();
        EXPECT_EQ(terms(), t0 + 1);
    }
    EXPECT_EQ(terms(), t0 + 1);
    EXPECT_EQ(inits(), i0 + 1);
    dlclose(keep);
}

}  // namespace
