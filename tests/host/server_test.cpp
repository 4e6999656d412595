// tolvo-host on a loopback port with the test filter: answers over real HTTP,
// Basic authentication, several connections at once, body limits, and a
// clean stop on SIGTERM under load (TerminateFilter called once).
#include "child_process.h"
#include "http_client.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolvo::test::ChildProcess;
using tolvo::test::HttpConnection;
using tolvo::test::HttpReply;
using tolvo::test::ListeningPort;

// tolvo-host as a child process on an ephemeral loopback port.
class HostProcess {
public:
    HostProcess(const std::string& dataDir, std::vector<std::string> extraArgs = {},
                const std::string& adminPassword = "") {
        std::vector<std::string> args = {TOLVO_HOST_EXE, "--data",          dataDir,     "--port", "0",
                                         "--filter",     TOLVO_TEST_FILTER, "--threads", "4"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // The log goes to the data directory's log.txt as well.
        setenv("TOLVO_TESTFILTER_LOG", (dataDir + "/filter.log").c_str(), 1);
        if (!adminPassword.empty()) setenv("TOLVO_ADMIN_PASSWORD", adminPassword.c_str(), 1);
        child_ = std::make_unique<ChildProcess>(args);
        unsetenv("TOLVO_TESTFILTER_LOG");
        unsetenv("TOLVO_ADMIN_PASSWORD");
        if (!child_->started()) return;
        // The first line names the port: "Listening on http://127.0.0.1:PORT/".
        output_ = child_->Read("Listening on");
        child_->CloseOutput();
        port_ = ListeningPort(output_);
    }
    int port() const { return port_; }
    const std::string& output() const { return output_; }
    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int Stop(int signalNumber) { return child_->Stop(signalNumber); }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string output_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_.writeFile("vadav.ini", "KorbaneTolvoAuthRealm=Tolvo Test Realm\n");
        data_.writeFile("html/index.html", "<p>home</p>");
    }
    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
};

TEST_F(ServerTest, AnswersOverHttp) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    HttpConnection c(host.port());
    ASSERT_TRUE(c.ok());
    HttpReply r = c.Send("GET", "/t/user");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Anonymous||0");
    EXPECT_EQ(r.Header("X-Test-Filter"), "yes");
    r = c.Send("GET", "/t/big?n=200000");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 200000u);
    EXPECT_EQ(c.Send("GET", "/").body, "<p>home</p>");
    EXPECT_EQ(c.Send("GET", "/missing").status, 404);
    EXPECT_EQ(c.Send("POST", "/t/raw", "", "HTTP/1.1 2x0 Bad\r\n\r\n").status, 500);
    r = c.Send("POST", "/t/body", "", "ping");
    EXPECT_EQ(r.body, "3 4 ping");
    r = c.Send("HEAD", "/t/big?n=10");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Length"), "10");
    // Wrong credentials: 401 with the realm of vadav.ini.
    r = c.Send("GET", "/t/user", "Authorization: Basic bm9ib2R5Om5vdGhpbmc=\r\n");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Tolvo Test Realm\"");
    EXPECT_EQ(host.Stop(SIGINT), 0);
    std::string log = data_.readFile("log.txt");
    EXPECT_NE(log.find("\"GET /t/user HTTP/1.1\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("Authentication failed for user 'nobody'"), std::string::npos);
    EXPECT_EQ(log.find("nothing"), std::string::npos);  // the password never reaches the log
}

TEST(ServerFirstStartTest, LaysOutTheDataDirectoryAndAuthenticates) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    HostProcess host(data.path(), {"--samples", TOLVO_SOURCE_DIR "/samples"}, "first-start pw");
    ASSERT_GT(host.port(), 0) << host.output();
    EXPECT_NE(host.output().find("with the user \"Administrator\""), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("first-start pw"), std::string::npos);
    HttpConnection c(host.port());
    const struct {
        const char* authorization;
        int status;
        const char* body;
    } cases[] = {
        {"", 200, "Anonymous||0"},
        {"Basic YWRtaW46Zmlyc3Qtc3RhcnQgcHc=", 200, "Administrator|admin|1"},  // admin:first-start pw
        {"Basic QWRtaW5pc3RyYXRvcjpmaXJzdC1zdGFydCBwdw==", 200, "Administrator|Administrator|1"},
        {"Basic YWRtaW46d3Jvbmc=", 401, nullptr},              // admin:wrong
        {"Basic bm9ib2R5OmZpcnN0LXN0YXJ0IHB3", 401, nullptr},  // nobody:first-start pw
        {"Basic YWRtaW4=", 401, nullptr},                      // no colon
    };
    for (const auto& k : cases) {
        std::string header =
            *k.authorization ? std::string("Authorization: ") + k.authorization + "\r\n" : "";
        HttpReply r = c.Send("GET", "/t/user", header);
        EXPECT_EQ(r.status, k.status) << k.authorization;
        if (k.body) {
            EXPECT_EQ(r.body, k.body);
        } else {
            EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Korbane Tolvo\"");
        }
    }
    EXPECT_NE(c.Send("GET", "/").body.find("Korbane Tolvo"), std::string::npos);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    EXPECT_EQ(data.readFile("log.txt").find("first-start pw"), std::string::npos);
}

TEST_F(ServerTest, RequestLimits) {
    HostProcess host(data_.path(), {"--max-body", "100"});
    ASSERT_GT(host.port(), 0) << host.output();
    {
        HttpConnection c(host.port());
        EXPECT_EQ(c.Send("POST", "/t/body", "", std::string(100, 'x')).status, 200);
    }
    {
        HttpConnection c(host.port());
        EXPECT_EQ(c.Send("POST", "/t/body", "", std::string(101, 'x')).status, 413);
    }
    {
        HttpConnection c(host.port());
        HttpReply r = c.Send("GET", "/t/user", "X-Huge: " + std::string(100000, 'h') + "\r\n");
        EXPECT_GE(r.status, 400);  // or the connection is closed: either way, no crash
    }
    HttpConnection c(host.port());
    EXPECT_EQ(c.Send("GET", "/t/user").status, 200);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
}

TEST_F(ServerTest, ConcurrentConnectionsAllAnswered) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    constexpr int kConnections = 8, kRequests = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kConnections; ++t)
        clients.emplace_back([&, t] {
            HttpConnection c(host.port());
            for (int i = 0; i < kRequests; ++i) {
                // In order on one connection: each answer belongs to its request.
                size_t n = size_t(1000 * t + i);
                HttpReply r = c.Send("GET", "/t/big?n=" + std::to_string(n));
                if (r.complete && r.status == 200 && r.body.size() == n) ++good;
            }
        });
    for (auto& th : clients) th.join();
    EXPECT_EQ(good.load(), kConnections * kRequests);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
}

TEST_F(ServerTest, SigtermDuringLoadEndsCleanly) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    std::atomic<int> answered{0}, broken{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                HttpConnection c(host.port());
                if (!c.ok()) return;  // the server has stopped listening
                HttpReply r = c.Send("GET", "/t/slow?ms=100");
                if (r.complete && r.status == 200 && r.body == "slow done")
                    ++answered;
                else if (!r.head.empty())
                    ++broken;  // a response cut short
            }
        });
    for (int i = 0; i < 3000 && answered.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(answered.load(), 6);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    for (auto& th : clients) th.join();
    EXPECT_EQ(broken.load(), 0);
    // TerminateFilter ran once, after the running requests had ended.
    EXPECT_EQ(data_.readFile("filter.log"), "init\nterminate active=0\n");
}

}  // namespace
