// tolvo-req: one request through the in-process driver, the raw response on
// standard output; credentials, headers and body from the command line.
#include "child_process.h"
#include "temp_data.h"

#include <vadav/names.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "paths.h"

namespace {

// Runs tolvo-req with the arguments; its standard output and exit status.
std::pair<std::string, int> RunReq(const std::string& dataDir, std::vector<std::string> args) {
    std::vector<std::string> all = {tolvo::test::ReqExe(), "--data", dataDir, "--filter",
                                    tolvo::test::TestFilter()};
    all.insert(all.end(), args.begin(), args.end());
    tolvo::test::ChildProcess req(all);
    // No exit status is -1, so a program that did not start can't be mistaken for one that failed.
    if (!req.started()) return {"", -1};
    // Reading comes before waiting, as a child with unread output can block and never exit.
    std::string text = req.Read();
    return {text, req.Wait()};
}

TEST(ReqToolTest, PrintsTheRawResponse) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    // The tool runs as another process and finds this user through the shared data directory, so
    // the account must exist before the -u cases.
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "pw 1"), NOERROR);

    auto [out, rc] = RunReq(data.path(), {"-d", "hello", "POST", "/t/body"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Test-Filter: yes\r\n"
              "Content-Length: 9\r\n\r\n3 5 hello");

    const struct {
        std::vector<std::string> args;
        // Only the end is compared; where it begins with the blank line after the headers, it
        // fixes the whole body.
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
        // Without this check a shorter response would make the subtraction below wrap round, and
        // substr would throw.
        ASSERT_GE(text.size(), c.expectEnd.size()) << text;
        EXPECT_EQ(text.substr(text.size() - c.expectEnd.size()), c.expectEnd) << text;
    }
    auto [refused, code] = RunReq(data.path(), {"-u", "jane:nope", "GET", "/t/user"});
    // A wrong password is refused outright and does not fall back to the Anonymous answer that a
    // request without -u gets.
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << refused;
    EXPECT_EQ(RunReq(data.path(), {"GET"}).second, 2);  // usage
}

}  // namespace
