// The real filter in the real programs: tolvo-host on an ephemeral loopback
// port answering 8 connections at once (the busy flag serialises them, every
// answer complete and right), and tolvo-req running one request.
#include "child_process.h"
#include "http_client.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "paths.h"

using tolvo::test::ChildProcess;
using tolvo::test::ConfigWriter;
using tolvo::test::HttpConnection;
using tolvo::test::HttpReply;
using tolvo::test::ListeningPort;
using tolvo::test::MakeDatabase;

namespace {

// Writes the settings, databases and configuration into a temporary data directory. The programs
// under test run as child processes and are given its path, so what they know of the setup comes
// from those files.
class ServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_.writeFile(
            "vadav.ini",
            "KorbaneTolvoAPI=1\nKorbaneDSAPIAllowAnonymous=1\nKorbaneConfigurationDB=korbane.nsf\n");
        MakeDatabase("apps/orders.nsf", "Orders", {"By Date"});
        MakeDatabase("apps/stock.nsf", "Stock");
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(
            server,
            {{"DBPath", "apps/orders.nsf"}, {"TolvoEnabled", "REST"}, {"Discoverable", "Discoverable"}});
        config.Database(
            server,
            {{"DBPath", "apps/stock.nsf"}, {"TolvoEnabled", "RPC"}, {"Discoverable", "Discoverable"}});
    }
    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
};

// Expects exactly two databases under the second service, with "Stock" as the second title. The
// size is compared first, so the title is read only if there are two entries; cJSON answers a
// lookup in a missing member with null and its size with 0, which ends in false.
bool DiscoveryIsRight(const std::string& body) {
    cJSON* root = cJSON_Parse(body.c_str());
    if (!root) return false;
    const cJSON* dbs =
        cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "services"), 1), "databases");
    bool ok = cJSON_GetArraySize(dbs) == 2 &&
              std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(dbs, 1), "title")->valuestring) == "Stock";
    cJSON_Delete(root);
    return ok;
}

TEST_F(ServerLoadTest, EightConnectionsAtOnce) {
    setenv("TOLVO_ADMIN_PASSWORD", "load-test-password", 1);
    // Port 0 lets the system choose a free one, so the real number has to be read from the line
    // the host prints. The child has its own copy of the environment, so the password can be
    // removed here once it is started.
    ChildProcess host({tolvo::test::HostExe(), "--data", data_.path(), "--port", "0", "--filter",
                       tolvo::test::FilterLibrary(), "--threads", "8"});
    unsetenv("TOLVO_ADMIN_PASSWORD");
    std::string banner = host.Read("Listening on");
    int port = ListeningPort(banner);
    ASSERT_GT(port, 0) << banner;

    const std::string unid = "0123456789ABCDEF0123456789ABCDEF";
    // Atomic because the eight threads add to them without a lock.
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value since it changes with the loop; the rest is captured
    // by reference and outlives the threads, which are joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            HttpConnection c(port);
            if (!c.ok()) {
                // Counts all 30 requests of this thread as failed, so that good and bad still add
                // up to 240.
                bad += 30;
                return;
            }
            for (int i = 0; i < 30; ++i) {
                bool right = false;
                // Threads next to each other ask for different things at the same step: thread 5
                // at step 2 gives 7 % 4 = 3, the default. At each step every kind is asked for by
                // two threads, 60 times over the whole run.
                switch ((t + i) % 4) {
                    case 0: {
                        HttpReply r = c.Send("GET", "/api/tolvo");
                        right = r.complete && r.status == 200 && DiscoveryIsRight(r.body);
                        break;
                    }
                    case 1: {
                        // One character too long for a UNID, so the request is refused with 400.
                        // The message must repeat the text sent, which would show an answer mixed
                        // up with another connection's.
                        HttpReply r = c.Send("GET", "/apps/orders.nsf/api/tolvo/documents/" + unid + "x");
                        right = r.complete && r.status == 400 &&
                                r.body.find("Error: Invalid document UNID '" + unid + "x'</p>") !=
                                    std::string::npos;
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
    // Eight threads with 30 requests each; a lost or wrong answer lowers this count.
    EXPECT_EQ(good.load(), 240);
    EXPECT_EQ(bad.load(), 0);
}

// The tool gets the data directory and filter but no port, and prints the raw answer, so the
// status line must be the very first thing in its output.
TEST_F(ServerLoadTest, RequestTool) {
    ChildProcess req({tolvo::test::ReqExe(), "--data", data_.path(), "--filter", tolvo::test::FilterLibrary(),
                      "GET", "/api/tolvo"});
    std::string raw = req.Read();
    ASSERT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
    EXPECT_TRUE(DiscoveryIsRight(raw.substr(raw.find("\r\n\r\n") + 4))) << raw;

    // The address ends in a slash with no collection after it, which is refused even though the
    // database has REST enabled.
    ChildProcess refused({tolvo::test::ReqExe(), "--data", data_.path(), "--filter",
                          tolvo::test::FilterLibrary(), "GET", "/apps/orders.nsf/api/tolvo/"});
    raw = refused.Read();
    EXPECT_EQ(raw.rfind("HTTP/1.1 400", 0), 0u) << raw;
    EXPECT_NE(raw.find("Error: Missing resource collection</p>"), std::string::npos);
}

}  // namespace
