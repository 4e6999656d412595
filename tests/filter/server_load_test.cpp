// The real filter in the real programs: tolvo-host on an ephemeral loopback
// port answering 8 connections at once (the busy flag serialises them, every
// answer complete and right), and tolvo-req running one request.
#include "http_client.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using tolvo::test::ConfigWriter;
using tolvo::test::HttpConnection;
using tolvo::test::HttpReply;
using tolvo::test::MakeDatabase;

namespace {

// Runs a program; its standard output, read until it ends (bounded by the
// caller's own timeout through poll).
struct Child {
    pid_t pid = -1;
    int out = -1;
    Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Reads until the text holds `until` (or the output ends); at most 30 s.
    std::string Read(const std::string& until = "") {
        std::string text;
        pollfd p{out, POLLIN, 0};
        while ((until.empty() || text.find(until) == std::string::npos) && poll(&p, 1, 30000) > 0) {
            char chunk[4096];
            ssize_t got = read(out, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, size_t(got));
        }
        return text;
    }
};

class ServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_.writeFile("vadav.ini",
                        "KorbaneTolvoAPI=1\nKorbaneDSAPIAllowAnonymous=1\nKorbaneConfigurationDB=korbane.nsf\n");
        MakeDatabase("apps/orders.nsf", "Orders", {"By Date"});
        MakeDatabase("apps/stock.nsf", "Stock");
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "apps/orders.nsf"}, {"TolvoEnabled", "REST"}, {"Discoverable", "Discoverable"}});
        config.Database(server, {{"DBPath", "apps/stock.nsf"}, {"TolvoEnabled", "RPC"}, {"Discoverable", "Discoverable"}});
    }
    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
};

bool DiscoveryIsRight(const std::string& body) {
    cJSON* root = cJSON_Parse(body.c_str());
    if (!root) return false;
    const cJSON* dbs = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "services"), 1), "databases");
    bool ok = cJSON_GetArraySize(dbs) == 2 &&
              std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(dbs, 1), "title")->valuestring) == "Stock";
    cJSON_Delete(root);
    return ok;
}

TEST_F(ServerLoadTest, EightConnectionsAtOnce) {
    setenv("TOLVO_ADMIN_PASSWORD", "load-test-password", 1);
    Child host({TOLVO_HOST_EXE, "--data", data_.path(), "--port", "0", "--filter", TOLVO_FILTER_LIBRARY, "--threads",
                "8"});
    unsetenv("TOLVO_ADMIN_PASSWORD");
    std::string banner = host.Read("/\n");
    size_t at = banner.find("Listening on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    int port = atoi(banner.c_str() + at + 30);
    ASSERT_GT(port, 0);

    const std::string unid = "0123456789ABCDEF0123456789ABCDEF";
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            HttpConnection c(port);
            if (!c.ok()) {
                bad += 30;
                return;
            }
            for (int i = 0; i < 30; ++i) {
                bool right = false;
                switch ((t + i) % 4) {
                    case 0: {
                        HttpReply r = c.Send("GET", "/api/tolvo");
                        right = r.complete && r.status == 200 && DiscoveryIsRight(r.body);
                        break;
                    }
                    case 1: {
                        HttpReply r = c.Send("GET", "/apps/orders.nsf/api/tolvo/documents/" + unid + "x");
                        right = r.complete && r.status == 400 &&
                                r.body.find("Error: Invalid document UNID '" + unid + "x'</p>") != std::string::npos;
                        break;
                    }
                    case 2: {
                        HttpReply r = c.Send("GET", "/apps/orders.nsf/api/tolvo/views/Nope");
                        right = r.complete && r.status == 400 &&
                                r.body.find("Error: Invalid view name 'Nope'</p>") != std::string::npos;
                        break;
                    }
                    default: {
                        HttpReply r = c.Send("GET", "/apps/stock.nsf/api/tolvo");
                        right = r.complete && r.status == 200 &&
                                r.body.find("\"name\": \"Korbane Tolvo JSON-RPC API\", \"enabled\": true") !=
                                    std::string::npos;
                        break;
                    }
                }
                right ? ++good : ++bad;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 240);
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(ServerLoadTest, RequestTool) {
    Child req({TOLVO_REQ_EXE, "--data", data_.path(), "--filter", TOLVO_FILTER_LIBRARY, "GET", "/api/tolvo"});
    std::string raw = req.Read();
    ASSERT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
    EXPECT_TRUE(DiscoveryIsRight(raw.substr(raw.find("\r\n\r\n") + 4))) << raw;

    Child refused({TOLVO_REQ_EXE, "--data", data_.path(), "--filter", TOLVO_FILTER_LIBRARY, "GET",
                   "/apps/orders.nsf/api/tolvo/"});
    raw = refused.Read();
    EXPECT_EQ(raw.rfind("HTTP/1.1 400", 0), 0u) << raw;
    EXPECT_NE(raw.find("Error: Missing resource collection</p>"), std::string::npos);
}

}  // namespace
