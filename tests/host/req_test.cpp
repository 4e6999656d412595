// tolvo-req: one request through the in-process driver, the raw response on
// standard output; credentials, headers and body from the command line.
#include "temp_data.h"

#include <vadav/names.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs tolvo-req with the arguments; its standard output and exit status.
std::pair<std::string, int> RunReq(const std::string& dataDir, std::vector<std::string> args) {
    std::vector<std::string> all = {TOLVO_REQ_EXE, "--data", dataDir, "--filter", TOLVO_TEST_FILTER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char chunk[4096];
        ssize_t got;
        while ((got = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
    }
    close(out[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid) return {text, -1};
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ReqToolTest, PrintsTheRawResponse) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "pw 1"), NOERROR);

    auto [out, rc] = RunReq(data.path(), {"-d", "hello", "POST", "/t/body"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Test-Filter: yes\r\n"
              "Content-Length: 9\r\n\r\n3 5 hello");

    const struct {
        std::vector<std::string> args;
        std::string expectEnd;
    } cases[] = {
        {{"GET", "/t/user"}, "\r\n\r\nAnonymous||0"},
        {{"-u", "jane:pw 1", "GET", "http://example.org/t/user"}, "\r\n\r\nJane Doe|jane|1"},
        {{"-H", "X-Long: abcdefghij", "GET", "/t/headers?name=X-Long&sizes=4"}, "\r\n\r\n4:10:1001:abc\n"},
        {{"GET", "/nowhere"}, "</html>\n"},
    };
    for (const auto& c : cases) {
        auto [text, code] = RunReq(data.path(), c.args);
        EXPECT_EQ(code, 0);
        ASSERT_GE(text.size(), c.expectEnd.size()) << text;
        EXPECT_EQ(text.substr(text.size() - c.expectEnd.size()), c.expectEnd) << text;
    }
    auto [refused, code] = RunReq(data.path(), {"-u", "jane:nope", "GET", "/t/user"});
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << refused;
    EXPECT_EQ(RunReq(data.path(), {"GET"}).second, 2);  // usage
}

}  // namespace
