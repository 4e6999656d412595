// tolvo-host on a loopback port with the test filter: answers over real HTTP,
// Basic authentication, several connections at once, body limits, and a
// clean stop on SIGTERM under load (TerminateFilter called once).
#include "http_client.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using tolvo::test::HttpConnection;
using tolvo::test::HttpReply;

// tolvo-host as a child process on an ephemeral loopback port.
class HostProcess {
public:
    HostProcess(const std::string& dataDir, std::vector<std::string> extraArgs = {},
                const std::string& adminPassword = "") {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {TOLVO_HOST_EXE, "--data", dataDir, "--port", "0", "--filter",
                                         TOLVO_TEST_FILTER, "--threads", "4"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The log goes to the data directory's log.txt as well.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        setenv("TOLVO_TESTFILTER_LOG", (dataDir + "/filter.log").c_str(), 1);
        if (!adminPassword.empty()) setenv("TOLVO_ADMIN_PASSWORD", adminPassword.c_str(), 1);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        unsetenv("TOLVO_TESTFILTER_LOG");
        unsetenv("TOLVO_ADMIN_PASSWORD");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        // The first line names the port: "Listening on http://127.0.0.1:PORT/".
        std::string text;
        pollfd p{out[0], POLLIN, 0};
        while (text.find('\n', text.find("Listening on")) == std::string::npos && poll(&p, 1, 30000) > 0) {
            char chunk[256];
            ssize_t got = read(out[0], chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, size_t(got));
        }
        close(out[0]);
        size_t at = text.find("Listening on http://127.0.0.1:");
        if (at != std::string::npos) port_ = atoi(text.c_str() + at + 30);
        output_ = text;
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    const std::string& output() const { return output_; }

    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int Stop(int signalNumber) {
        if (pid_ <= 0) return -1;
        kill(pid_, signalNumber);
        int status = 0;
        for (int i = 0; i < 600; ++i) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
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
        {"Basic YWRtaW46Zmlyc3Qtc3RhcnQgcHc=", 200, "Administrator|admin|1"},          // admin:first-start pw
        {"Basic QWRtaW5pc3RyYXRvcjpmaXJzdC1zdGFydCBwdw==", 200, "Administrator|Administrator|1"},
        {"Basic YWRtaW46d3Jvbmc=", 401, nullptr},                                       // admin:wrong
        {"Basic bm9ib2R5OmZpcnN0LXN0YXJ0IHB3", 401, nullptr},                           // nobody:first-start pw
        {"Basic YWRtaW4=", 401, nullptr},                                               // no colon
    };
    for (const auto& k : cases) {
        std::string header = *k.authorization ? std::string("Authorization: ") + k.authorization + "\r\n" : "";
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
    for (int i = 0; i < 3000 && answered.load() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(answered.load(), 6);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    for (auto& th : clients) th.join();
    EXPECT_EQ(broken.load(), 0);
    // TerminateFilter ran once, after the running requests had ended.
    EXPECT_EQ(data_.readFile("filter.log"), "init\nterminate active=0\n");
}

}  // namespace
