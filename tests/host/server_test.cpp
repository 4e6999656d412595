// tolvo-host on a loopback port with the test filter: answers over real HTTP,
// Basic authentication, several connections at once, body and head limits,
// slow and ambiguous clients, a clean stop on SIGTERM under load and with a
// half-sent request; and the real filter on a first start: private files,
// the login prompt for anonymous, a password changed under a running host.
#include "child_process.h"
#include "http_client.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vadav/env.h>
#include <vadav/names.h>
#include <vadav/nls.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "paths.h"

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
        std::vector<std::string> args = {
            tolvo::test::HostExe(),    "--data",    dataDir, "--port", "0", "--filter",
            tolvo::test::TestFilter(), "--threads", "4"};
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
    // The resident memory of the host, in KiB (0 when unknown).
    long ResidentKiB() const {
        std::ifstream in("/proc/" + std::to_string(child_->pid()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
        return 0;
    }
    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int Stop(int signalNumber) { return child_->Stop(signalNumber); }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string output_;
};

// A raw loopback connection from a source address of our choice
// (127.0.0.0/8 is all loopback), for what HttpConnection does not send.
class RawConnection {
public:
    RawConnection(int port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Drop();
            return;
        }
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Drop();
    }
    ~RawConnection() { Drop(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool Send(const std::string& bytes) {
        return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The bytes whole, or a send a byte.
    bool Send(const std::string& bytes, bool byteByByte) {
        if (!byteByByte) return Send(bytes);
        for (char b : bytes)
            if (!Send(std::string(1, b))) return false;
        return true;
    }
    // What arrives until the server closes the connection (*closed) or
    // nothing comes for `quietMs`.
    std::string Read(int quietMs, bool* closed) {
        std::string text;
        *closed = false;
        pollfd p{fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&p, 1, quietMs) > 0) {
            char chunk[65536];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                *closed = true;
                break;
            }
            text.append(chunk, size_t(got));
        }
        return text;
    }

    // One whole answer (framed by its Content-Length; no body for a HEAD),
    // "" when none comes within 10 s; the connection stays open.
    std::string Answer(bool head = false) {
        std::string text;
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = text.find("Content-Length: ");
                size_t length = !head && at < end ? strtoul(text.c_str() + at + 16, nullptr, 10) : 0;
                if (text.size() >= end + 4 + length) return text;
            }
            char chunk[65536];
            ssize_t got = fd_ >= 0 && poll(&p, 1, 10000) > 0 ? recv(fd_, chunk, sizeof chunk, 0) : -1;
            if (got <= 0) return "";
            text.append(chunk, size_t(got));
        }
    }

    // The next n answers (framed by their Content-Length), fewer when the
    // rest does not come within 10 s.
    std::vector<std::string> Answers(size_t n) {
        std::vector<std::string> answers;
        std::string text;
        pollfd p{fd_, POLLIN, 0};
        while (answers.size() < n) {
            size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = text.find("Content-Length: ");
                size_t whole = end + 4 + (at < end ? strtoul(text.c_str() + at + 16, nullptr, 10) : 0);
                if (text.size() >= whole) {
                    answers.push_back(text.substr(0, whole));
                    text.erase(0, whole);
                    continue;
                }
            }
            char chunk[65536];
            ssize_t got = fd_ >= 0 && poll(&p, 1, 10000) > 0 ? recv(fd_, chunk, sizeof chunk, 0) : -1;
            if (got <= 0) break;
            text.append(chunk, size_t(got));
        }
        return answers;
    }

private:
    void Drop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// n header lines of 5 bytes, Host the first.
std::string Lines(int n) {
    std::string lines = "Host:x\r\n";
    for (int i = 1; i < n; ++i) lines += "a:b\r\n";
    return lines;
}

// A literal with its NUL bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A text as the store keeps it (LMBCS).
std::string Lmbcs(const std::string& utf8) {
    std::string out(utf8.size() * 3 + 1, '\0');
    out.resize(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), WORD(utf8.size()), out.data(), WORD(out.size())));
    return out;
}

// tolvo-admin on a data directory, `input` on its standard input: its exit
// status, and its output in *said.
int AdminTool(const std::string& data, const std::vector<std::string>& words, const std::string& input,
              std::string* said) {
    std::string command = "printf '%s\\n' '" + input + "' | '" + tolvo::test::AdminExe() + "' --data '" + data + "'";
    for (const std::string& w : words) command += " '" + w + "'";
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) said->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
    // The library's notices on the front door's socket pairs stay out.
    for (const char* notice : {"TCP_NODELAY", "TCP_CORK", "Failed to push"})
        EXPECT_EQ(log.find(notice), std::string::npos) << notice << "\n" << log;
}

// A request that runs the filter long does not hold the other connections of
// its front thread: a static file (with non-ASCII content) is answered at
// once meanwhile, and the slow one still gets its own answer.
TEST_F(ServerTest, AStaticFileDoesNotWaitBehindALongRequest) {
    data_.writeFile("html/grüße.html", "<p>Grüße € 東京 😀</p>");
    HostProcess host(data_.path(), {"--threads", "1"});
    ASSERT_GT(host.port(), 0) << host.output();
    RawConnection slow(host.port());
    ASSERT_TRUE(slow.Send("GET /t/slow?ms=3000 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow request is running
    HttpConnection c(host.port());
    ASSERT_TRUE(c.ok());
    const auto start = std::chrono::steady_clock::now();
    HttpReply r = c.Send("GET", "/gr%C3%BC%C3%9Fe.html");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>Grüße € 東京 😀</p>");
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_NE(slow.Answer().find("slow done"), std::string::npos);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
}

// Requests one after another run on the thread that ran the last ones (or
// the one before, when an answer arrives before its thread is idle again),
// not on each thread in turn: each thread keeps its own allocator arena and
// spare blocks, which would otherwise all grow to the largest request.
TEST_F(ServerTest, RequestsOneAfterAnotherStayOnTheSameThreads) {
    HostProcess host(data_.path(), {"--threads", "6"});
    ASSERT_GT(host.port(), 0) << host.output();
    std::set<std::string> threads;
    for (int i = 0; i < 24; ++i) {
        HttpConnection c(host.port());  // a new connection, as most clients make
        ASSERT_TRUE(c.ok());
        HttpReply r = c.Send("GET", "/t/thread");
        ASSERT_EQ(r.status, 200);
        threads.insert(r.body);
    }
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
}

// The Date line, checked for its form, as "Date: -".
std::string WithoutDate(std::string answer) {
    const size_t at = answer.find("\r\nDate: ");
    if (at == std::string::npos) return answer + " (no Date)";
    const size_t end = answer.find("\r\n", at + 2);
    const std::string date = answer.substr(at + 8, end - at - 8);
    if (date.size() != 29 || date.compare(25, 4, " GMT") != 0 || date[3] != ',') return answer + " (bad Date)";
    return answer.replace(at + 8, end - at - 8, "-");
}

// Files of the html folder are answered by the front while a connection has
// sent nothing else, byte for byte as the library answers them once it has
// the connection (but the date); requests pipelined across the two keep
// their order, a refusal after them is still answered once, and a client
// that sends requests without reading their answers is held to what it takes.
TEST_F(ServerTest, StaticFilesAnsweredAtTheFrontAsTheLibraryAnswersThem) {
    const std::string greeting = "<p>Grüße € 東京 😀</p>";
    data_.writeFile("html/grüße.html", greeting);
    data_.writeFile("html/big.bin", std::string(100000, 'x'));
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    const std::string file = "/gr%C3%BC%C3%9Fe.html";
    const struct {
        const char* what;
        std::string request;
        bool head, closes;
    } cases[] = {
        {"GET", "GET " + file + " HTTP/1.1\r\nHost: x\r\n\r\n", false, false},
        {"HEAD", "HEAD " + file + " HTTP/1.1\r\nHost: x\r\n\r\n", true, false},
        {"the folder's index", "GET /?q=%E2%82%AC HTTP/1.1\r\nHost: x\r\n\r\n", false, false},
        {"Connection: close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n", false, true},
        {"HTTP/1.0", "GET " + file + " HTTP/1.0\r\n\r\n", false, true},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, false},
        {"credentials refused", "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic bm9ib2R5Om5vdGhpbmc=\r\n\r\n",
         false, false},
    };
    for (const auto& k : cases) {
        RawConnection front(host.port()), library(host.port());
        ASSERT_TRUE(front.ok() && library.ok());
        ASSERT_TRUE(library.Send("GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_NE(library.Answer().find("Anonymous||0"), std::string::npos) << k.what;
        front.Send(k.request);
        library.Send(k.request);
        const std::string fromFront = WithoutDate(front.Answer(k.head));
        const std::string fromLibrary = WithoutDate(library.Answer(k.head));
        EXPECT_EQ(fromFront, fromLibrary) << k.what;
        EXPECT_FALSE(fromFront.empty()) << k.what;
        bool closed = false;
        front.Read(k.closes ? 5000 : 300, &closed);
        EXPECT_EQ(closed, k.closes) << k.what;
    }
    {
        RawConnection c(host.port());
        c.Send("GET " + file + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(c.Answer().find(greeting), std::string::npos);
    }

    // Static, library, static and a refusal, pipelined, sent whole or a byte at a time.
    const std::string mixed = "GET " + file + " HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n" +
                              "GET /t/user HTTP/1.1\r\nHost: x\r\n\r\nGET " + file + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                              "GET / HTTP/2.0\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (bool byteByByte : {false, true}) {
        RawConnection c(host.port());
        ASSERT_TRUE(c.Send(mixed, byteByByte));
        std::vector<std::string> answers = c.Answers(5);
        ASSERT_EQ(answers.size(), 5u) << byteByByte;
        EXPECT_NE(answers[0].find(greeting), std::string::npos);
        EXPECT_NE(answers[1].find("<p>home</p>"), std::string::npos);
        EXPECT_NE(answers[2].find("Anonymous||0"), std::string::npos);
        EXPECT_NE(answers[3].find(greeting), std::string::npos);
        EXPECT_EQ(answers[4].rfind("HTTP/1.1 505 ", 0), 0u) << answers[4];
        bool closed = false;
        EXPECT_EQ(c.Read(5000, &closed), "");
        EXPECT_TRUE(closed);
    }

    // 1,000 requests for a 100 KB file, their answers not read for a while.
    const long before = host.ResidentKiB();
    RawConnection flood(host.port());
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(flood.Send(many));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(host.ResidentKiB() - before, 32 * 1024) << "KiB more while the answers wait";
    const std::vector<std::string> answers = flood.Answers(1000);
    EXPECT_EQ(answers.size(), 1000u);
    EXPECT_EQ(answers.empty() ? "" : answers.back().substr(answers.back().size() - 3), "xxx");

    EXPECT_EQ(host.Stop(SIGTERM), 0);
    const std::string log = data_.readFile("log.txt");
    EXPECT_GE(Count(log, "HTTP: 127.0.0.1 Anonymous \"GET " + file + " HTTP/1.1\" 200 " +
                             std::to_string(greeting.size()) + " "),
              6u)
        << log;
}

TEST(ServerFirstStartTest, LaysOutTheDataDirectoryAndAuthenticates) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    HostProcess host(data.path(), {"--samples", tolvo::test::SourceDir() + "/samples"}, "first-start pw");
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
    {
        // A chunked body past the limit: nothing of it kept, 413 at its end.
        RawConnection c(host.port());
        c.Send("POST /t/body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" +
               std::string(100, 'x') + "\r\n1\r\ny\r\n0\r\n\r\n");
        std::string reply = c.Answer();
        EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    }
    HttpConnection c(host.port());
    EXPECT_EQ(c.Send("GET", "/t/user").status, 200);
    // Secret query values never reach the access log.
    EXPECT_EQ(c.Send("GET", "/t/user?Password=hunter2&x=1&api_key=k3y&PW=p4ss&token=t0k").status, 200);
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    const std::string log = data_.readFile("log.txt");
    EXPECT_NE(log.find("/t/user?Password=***&x=1&api_key=***&PW=***&token=***"), std::string::npos) << log;
    for (const char* secret : {"hunter2", "k3y", "p4ss", "t0k"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(ServerTest, BodiesWaitForCredentialsAndAShareOfTheBudget) {
    constexpr size_t kBody = 4u << 20;
    data_.writeFile("vadav.ini", "TolvoHostMaxBodyMemory=" + std::to_string(2 * kBody) + "\n");
    ASSERT_EQ(VadavDirectorySetUser(Lmbcs("Jürgen Grüße").c_str(), Lmbcs("jürgen").c_str(), nullptr, "geheim €"),
              NOERROR);
    const std::string jurgen = "Authorization: Basic asO8cmdlbjpnZWhlaW0g4oKs\r\n";  // jürgen:geheim €
    HostProcess host(data_.path(), {"--max-body", std::to_string(kBody)});
    ASSERT_GT(host.port(), 0) << host.output();
    const std::string head = "POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n";
    const std::string body(kBody, 'b');

    // Refused credentials: 401 from the head at once; the body is not read.
    {
        RawConnection c(host.port());
        c.Send(head + "Authorization: Basic bm9ib2R5Om5vdGhpbmc=\r\n\r\n");
        bool closed = false;
        std::string reply = c.Read(5000, &closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
        EXPECT_TRUE(closed);
    }
    // Two bodies fill the budget; a third is asked to come back, and gets
    // through once the first two are done.
    {
        RawConnection a(host.port()), b(host.port()), c(host.port());
        a.Send(head + "\r\n");
        b.Send(head + "\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.Send(head + jurgen + "\r\n");
        bool closed = false;
        std::string reply = c.Read(5000, &closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 503", 0), 0u) << reply;
        EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
        EXPECT_TRUE(closed);
        for (RawConnection* r : {&a, &b}) {
            r->Send(body);
            EXPECT_EQ(r->Answer().rfind("HTTP/1.1 200", 0), 0u);
        }
        RawConnection again(host.port());
        again.Send(head + "\r\n" + body);
        EXPECT_EQ(again.Answer().rfind("HTTP/1.1 200", 0), 0u);
        // The refusal is logged under the user it was for (access lines are
        // written with the others about once a second).
        const std::string refused = "Jürgen Grüße \"POST /t/body HTTP/1.1\" 503";
        for (int i = 0; i < 40 && data_.readFile("log.txt").find(refused) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_NE(data_.readFile("log.txt").find(refused), std::string::npos) << data_.readFile("log.txt");
    }

    // A burst of clients sending whole bodies, without and with refused
    // credentials: the host holds at most the budget and gives it back.
    const long idle = host.ResidentKiB();
    long peak = 0;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 32; ++i)
            clients.emplace_back([&, i] {
                RawConnection c(host.port());
                c.Send(head + (i % 2 ? "Authorization: Basic bm9ib2R5Om5vdGhpbmc=\r\n" : "") + "\r\n");
                c.Send(body);
                bool closed = false;
                c.Read(2000, &closed);
            });
        for (int i = 0; i < 20; ++i) {
            peak = std::max(peak, host.ResidentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (auto& t : clients) t.join();
    }
    // Back near idle once the last runs are done (a loaded machine may
    // still be finishing some).
    const long bound = idle + idle / 10 + 8192;
    long after = host.ResidentKiB();
    for (int i = 0; i < 100 && after >= bound; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = host.ResidentKiB();
    }
    RecordProperty("idle_kib", std::to_string(idle));
    RecordProperty("peak_kib", std::to_string(peak));
    RecordProperty("after_kib", std::to_string(after));
#if !defined(__SANITIZE_ADDRESS__)
    // Two bodies in the budget and the copies a request's run makes of
    // them; the burst itself sends 128 MiB a round. (The sanitizer's
    // allocator keeps freed memory, so only the plain build weighs it.)
    EXPECT_LT(peak - idle, 96 * 1024) << idle << " " << peak;
    EXPECT_LT(after, bound) << idle << " " << after;
#endif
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

TEST_F(ServerTest, SlowClientsShutNobodyOut) {
    data_.writeFile(
        "vadav.ini",
        "TolvoHostHeaderTimeout=1\nTolvoHostMaxConnectionsPerAddress=128\nTolvoHostMaxConnections=512\n");
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    // 256 clients from one address send a request head a byte at a time.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 256; ++i) {
        slow.push_back(std::make_unique<RawConnection>(host.port(), "127.0.0.2"));
        slow.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    std::atomic<bool> trickle{true};
    std::thread trickler([&] {
        while (trickle)
            for (auto& c : slow) {
                c->Send("a");
                if (&c == &slow.back()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
    });
    // Another client is answered meanwhile. The bound is generous for a
    // loaded test machine; the host answers in milliseconds.
    auto start = std::chrono::steady_clock::now();
    HttpConnection c(host.port());
    HttpReply r = c.Send("GET", "/t/user");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(took, std::chrono::seconds(5));
    // Bytes keep coming, but the head's time is up for every slow client
    // (those past the limit of the address were closed at once).
    size_t closed = 0;
    for (auto& conn : slow) {
        bool gone = false;
        conn->Read(8000, &gone);
        closed += gone;
    }
    trickle = false;
    trickler.join();
    EXPECT_EQ(closed, 256u);
    // And a few more connections from one address than it may have.
    data_.writeFile("vadav.ini", "TolvoHostMaxConnectionsPerAddress=2\n");
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    EXPECT_NE(data_.readFile("log.txt").find("whose request head did not arrive in time"), std::string::npos);
    HostProcess capped(data_.path());
    ASSERT_GT(capped.port(), 0) << capped.output();
    RawConnection a(capped.port(), "127.0.0.3"), b(capped.port(), "127.0.0.3"),
        third(capped.port(), "127.0.0.3");
    RawConnection other(capped.port(), "127.0.0.4");
    int answered = 0;
    for (RawConnection* conn : {&a, &b, &third, &other}) {
        conn->Send("GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n");
        answered += conn->Answer().rfind("HTTP/1.1 200", 0) == 0;
    }
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(capped.Stop(SIGTERM), 0);
}

// Slow request heads from a few addresses that fill the limit of all
// connections give way to a newcomer, the oldest first, rather than keeping
// every other client out until their head timeout.
TEST_F(ServerTest, SlowHeadsAtTheLimitGiveWayToNewcomers) {
    data_.writeFile("vadav.ini",
                    "TolvoHostHeaderTimeout=60\nTolvoHostMaxConnectionsPerAddress=128\nTolvoHostMaxConnections=8\n");
    HostProcess host(data_.path(), {"--threads", "1"});
    ASSERT_GT(host.port(), 0) << host.output();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawConnection>(host.port(), i < 4 ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(slow.back()->Send("GET /t/user HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    }
    RawConnection newcomer(host.port(), "127.0.0.4");
    newcomer.Send("GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = newcomer.Answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    bool gone = false;
    slow.front()->Read(5000, &gone);
    EXPECT_TRUE(gone) << "the oldest slow head was not closed";
    slow.back()->Read(200, &gone);
    EXPECT_FALSE(gone) << "a newer slow head was closed";
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    EXPECT_NE(data_.readFile("log.txt").find("still in a request head to make room"), std::string::npos);
}

TEST_F(ServerTest, AmbiguousRequestsGet400AndTheConnectionCloses) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    const std::string next = "GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n";  // pipelined: never served
    const struct {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"length and coding",
         "POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nping\r\n0\r\n\r\n",
         400},
        {"two lengths",
         "POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\npingX", 400},
        {"space before colon", "GET /t/user HTTP/1.1\r\nHost: x\r\nX-A : b\r\n\r\n", 400},
        {"unknown coding", "POST /t/body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nping", 400},
        {"coding list",
         "POST /t/body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\nping\r\n0\r\n\r\n",
         400},
        {"bare CR", "GET /t/user HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400},
        {"no Host", "GET /t/user HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /t/user HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
        {"head past 32 KB",
         "GET /t/user HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(33000, 'b') + "\r\n\r\n", 431},
        {"101 header lines", "GET /t/user HTTP/1.1\r\n" + Lines(101) + "\r\n", 431},
        {"3000 header lines in 15 KB", "GET /t/user HTTP/1.1\r\n" + Lines(3000) + "\r\n", 431},
    };
    for (const auto& k : cases) {
        RawConnection c(host.port());
        ASSERT_TRUE(c.ok());
        c.Send(k.head + next);
        bool closed = false;
        std::string reply = c.Read(5000, &closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(k.status), 0), 0u) << k.what << ": " << reply;
        EXPECT_EQ(Count(reply, "HTTP/1.1 "), 1u) << k.what << ": " << reply;
        if (k.status == 400) {
            EXPECT_NE(reply.find("<h1>Bad Request</h1>"), std::string::npos) << k.what;
        }
        EXPECT_TRUE(closed) << k.what;
    }
    // Within the limits (32 KB, 100 lines) all is well; HTTP/1.0 needs no Host.
    for (const std::string& head :
         {"GET /t/user HTTP/1.1\r\n" + Lines(100) + "\r\n",
          "GET /t/user HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(32000, 'b') + "\r\n\r\n",
          std::string("GET /t/user HTTP/1.0\r\n\r\n")}) {
        RawConnection c(host.port());
        c.Send(head);
        std::string reply = c.Answer();
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
    }
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    EXPECT_NE(data_.readFile("log.txt").find("both Content-Length and Transfer-Encoding"), std::string::npos);
}

// Framing the HTTP library would misread is refused at once, with one
// well-formed answer, and the connection closes; nothing after it is served.
TEST_F(ServerTest, FramingEdgesGetOneAnswerAtOnce) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    const std::string next = "GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /t/body HTTP/1.1\r\nHost: x\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* what;
        std::string bytes;  // sent, and then nothing more
        int status;
    } cases[] = {
        {"NUL in the target", Bytes("GET /demo.nsf/api/tolvo/views\0/../names.nsf HTTP/1.1\r\nHost: x\r\n\r\n") + next, 400},
        {"NUL in a header", Bytes("GET /t/user HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n") + next, 400},
        {"Content-Length: +5", post + "Content-Length: +5\r\n\r\nhello" + next, 400},
        {"Content-Length: -5", post + "Content-Length: -5\r\n\r\nhello" + next, 400},
        {"Content-Length: 5, 5", post + "Content-Length: 5, 5\r\n\r\nhello" + next, 400},
        {"chunk of 0x1100000", chunked + "1100000\r\n", 413},
        {"chunk of 2^64-1", chunked + "ffffffffffffffff\r\n", 413},
        {"bare LF after a chunk size", chunked + "4\nping\r\n0\r\n\r\n" + next, 400},
        {"bare LF after chunk data", chunked + "4\r\nping\n0\r\n\r\n" + next, 400},
        {"bare LF after the last chunk", chunked + "0\n\r\n" + next, 400},
        {"bare LF in the request line", "GET /t/user HTTP/1.1\nHost: x\r\n\r\n" + next, 400},
        {"HTTP/2.0", "GET /t/user HTTP/2.0\r\nHost: x\r\n\r\n" + next, 505},
    };
    for (const auto& k : cases) {
        RawConnection c(host.port());
        ASSERT_TRUE(c.ok());
        c.Send(k.bytes);
        bool closed = false;
        const std::string reply = c.Read(5000, &closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(k.status) + " ", 0), 0u) << k.what << ": " << reply;
        EXPECT_EQ(Count(reply, "HTTP/1.1 "), 1u) << k.what << ": " << reply;
        EXPECT_EQ(Count(reply, "Content-Length: "), 1u) << k.what << ": " << reply;
        EXPECT_EQ(reply.find("Anonymous"), std::string::npos) << k.what;  // nothing served
        EXPECT_TRUE(closed) << k.what;
    }
    EXPECT_EQ(host.Stop(SIGTERM), 0);
    const std::string log = data_.readFile("log.txt");
    EXPECT_NE(log.find("Refused a request from 127.0.0.1: a control character in the request line"),
              std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /demo.nsf/api/tolvo/views?/../names.nsf HTTP/1.1\" 400"), std::string::npos) << log;
    EXPECT_NE(log.find("a chunk past the body limit"), std::string::npos);
}

// Through the front: requests pipelined on one connection, with a body by
// length and a chunked one with extensions and a trailer, sent whole or a
// byte at a time, are all answered in order, and the connection stays open.
TEST_F(ServerTest, PipelinedRequestsAndChunkedUploadsThroughTheFront) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    const std::string requests =
        "GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nping"
        "\r\n"  // a blank line between requests is passed over
        "POST /t/body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\npi\r\n0003;name=\"v\"\r\nn\r\n\r\n1\r\ng\r\n0\r\nX-Trailer: t\r\n\r\n"
        "GET /t/big?n=100000 HTTP/1.1\r\nHost: x\r\n\r\n";
    for (bool byteByByte : {false, true}) {
        RawConnection c(host.port());
        ASSERT_TRUE(c.Send(requests, byteByByte));
        std::vector<std::string> answers = c.Answers(4);
        ASSERT_EQ(answers.size(), 4u) << byteByByte;
        const std::string &user = answers[0], &length = answers[1], &chunks = answers[2], &big = answers[3];
        auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
        EXPECT_EQ(user.rfind("HTTP/1.1 200", 0), 0u) << user.substr(0, 200);
        EXPECT_EQ(body(user), "Anonymous||0");
        EXPECT_EQ(body(length), "3 4 ping");
        EXPECT_EQ(body(chunks).substr(0, 2), "3 ");
        EXPECT_EQ(body(chunks).substr(body(chunks).size() - 7), " pin\r\ng");
        EXPECT_EQ(big.rfind("HTTP/1.1 200", 0), 0u) << big.substr(0, 200);
        EXPECT_EQ(body(big).size(), 100000u);
        c.Send("GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.Answer().rfind("HTTP/1.1 200", 0), 0u);
    }
    EXPECT_EQ(host.Stop(SIGTERM), 0);
}

TEST_F(ServerTest, SigtermWithAHalfSentRequestEndsWithinTheGrace) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    RawConnection idle(host.port()), idleStatic(host.port()), half(host.port()), running(host.port());
    idle.Send("GET /t/user HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(idle.Answer().rfind("HTTP/1.1 200", 0), 0u);  // now idle on keep-alive
    idleStatic.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // answered by the front
    ASSERT_EQ(idleStatic.Answer().rfind("HTTP/1.1 200", 0), 0u);
    bool closed = false;
    half.Send("GET /t/user HTTP/1.1\r\nHost: x\r\n");  // and never the end of its head
    running.Send("GET /t/slow?ms=1500 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slow request is running

    auto start = std::chrono::steady_clock::now();
    int status = -1;
    std::thread stopper([&] { status = host.Stop(SIGTERM); });
    // New connections are refused at once ...
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        RawConnection late(host.port());
        refused = !late.ok();
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
    // ... the running request ends with its answer, the idle connection is
    // closed, the half-sent head gets its grace (2 s) and no more.
    std::string reply = running.Read(10000, &closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("slow done"), std::string::npos);
    idle.Read(10000, &closed);
    EXPECT_TRUE(closed);
    idleStatic.Read(10000, &closed);
    EXPECT_TRUE(closed);
    half.Read(10000, &closed);
    EXPECT_TRUE(closed);
    stopper.join();
    EXPECT_EQ(status, 0);
    // Bound generous for a loaded machine: the grace is 2 s (it was 30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A request that never ends holds its thread: the server gives it the 30 s
// it promises and then exits without it (status 1), rather than wait on.
TEST_F(ServerTest, SigtermEndsTheServerWhileARequestNeverEnds) {
    HostProcess host(data_.path());
    ASSERT_GT(host.port(), 0) << host.output();
    RawConnection stuck(host.port());
    ASSERT_TRUE(stuck.Send("GET /t/slow?ms=3600000 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it is running
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Stop(SIGTERM), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // The wait itself is 30 s; the margin is for a loaded machine, the
    // point being that the server ends rather than waits on.
    EXPECT_LT(took, std::chrono::seconds(30 + 15));
    const std::string log = data_.readFile("log.txt");
    EXPECT_NE(log.find("1 requests still running in the filter after 30s; exiting without them"), std::string::npos)
        << log;
    // TerminateFilter did not run: the filter's thread is still inside it.
    EXPECT_EQ(data_.readFile("filter.log"), "init\n");
}

// tolvo-host with the real filter on the first start of a new data
// directory: the samples, and the administrator's password "first pw".
std::unique_ptr<ChildProcess> FirstStart(const std::string& data, const char* threads) {
    setenv("TOLVO_ADMIN_PASSWORD", "first pw", 1);
    auto host = std::make_unique<ChildProcess>(std::vector<std::string>{
        tolvo::test::HostExe(), "--data", data, "--port", "0", "--filter", tolvo::test::FilterLibrary(), "--samples",
        tolvo::test::SourceDir() + "/samples", "--threads", threads});
    unsetenv("TOLVO_ADMIN_PASSWORD");
    return host;
}

TEST(ServerRealFilterTest, PrivateFilesLoginPromptAndAChangedPassword) {
    tolvo::test::TempDataDir parent;
    tolvo::test::LogCapture log;
    const std::string data = parent.file("fresh");  // the host makes it
    auto host = FirstStart(data, "4");
    std::string banner = host->Read("Listening on");
    int port = ListeningPort(banner);
    ASSERT_GT(port, 0) << banner;
    for (const char* path : {"", "/names.nsf", "/vadav.ini", "/log.txt", "/demo.nsf"}) {
        struct stat st {};
        ASSERT_EQ(stat((data + path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, *path ? 0600u : 0700u) << path;
    }
    HttpConnection c(port);
    HttpReply r = c.Send("GET", "/demo.nsf/api/tolvo");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Korbane Tolvo\"");
    const std::string first = "Authorization: Basic YWRtaW46Zmlyc3QgcHc=\r\n";  // admin:first pw
    const std::string wrong = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";      // admin:wrong
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.Send("GET", "/demo.nsf/api/tolvo", first).status, 200);
        EXPECT_EQ(c.Send("GET", "/demo.nsf/api/tolvo", wrong).status, 401);  // never from the cache
    }
    // Another process (this one) changes the password: the old one is
    // refused from the next request on.
    ASSERT_EQ(VadavInit(data.c_str()), NOERROR);
    ASSERT_EQ(VadavDirectorySetUser("Administrator", "admin", nullptr, "second pw"), NOERROR);
    EXPECT_EQ(c.Send("GET", "/demo.nsf/api/tolvo", first).status, 401);
    EXPECT_EQ(c.Send("GET", "/demo.nsf/api/tolvo", "Authorization: Basic YWRtaW46c2Vjb25kIHB3\r\n").status,
              200);
    EXPECT_EQ(host->Stop(SIGTERM), 0);
    ASSERT_EQ(VadavInit(parent.path().c_str()), NOERROR);
}

// The data directory a new user gives: a folder made beforehand (empty,
// with the umask's mode) is made the owner's alone when it is laid out; a
// mistyped path whose parent is missing is refused with the path, and no
// folder of it is made.
TEST(ServerRealFilterTest, FirstStartMakesTheDataDirectoryPrivateAndRefusesAMistypedOne) {
    tolvo::test::TempDataDir parent;
    tolvo::test::LogCapture log;
    const std::string made = parent.file("made");
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    ASSERT_EQ(chmod(made.c_str(), 0755), 0);
    auto host = FirstStart(made, "2");
    ASSERT_GT(ListeningPort(host->Read("Listening on")), 0);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(host->Stop(SIGTERM), 0);

    const std::string typo = parent.file("mdae/deeper/data");
    setenv("TOLVO_ADMIN_PASSWORD", "first pw", 1);
    ChildProcess refused({tolvo::test::HostExe(), "--data", typo, "--port", "0", "--filter",
                          tolvo::test::FilterLibrary()},
                         true);
    unsetenv("TOLVO_ADMIN_PASSWORD");
    // Bounded: a host that took the path would run on.
    const std::string said = refused.Read("Listening on");
    const bool listening = said.find("Listening on") != std::string::npos;
    EXPECT_FALSE(listening) << said;
    EXPECT_EQ(listening ? refused.Stop(SIGTERM) : refused.Wait(), 1) << said;
    EXPECT_NE(said.find("cannot use the data directory '" + typo + "': The folder to make the data directory in "
                        "does not exist"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(parent.file("mdae")));
    ASSERT_EQ(VadavInit(parent.path().c_str()), NOERROR);
}

// A REST client's view over real HTTP, on the samples: an error page that
// echoes the caller's markup escapes it, PATCH keeps the items the body does
// not name, and JSON sent with "charset=UTF-8" is read.
TEST(ServerRealFilterTest, RestClientFaultsMended) {
    tolvo::test::TempDataDir parent;
    tolvo::test::LogCapture log;
    const std::string data = parent.file("fresh");
    auto host = FirstStart(data, "2");
    const int port = ListeningPort(host->Read("Listening on"));
    ASSERT_GT(port, 0);
    HttpConnection c(port);
    const std::string admin = "Authorization: Basic YWRtaW46Zmlyc3QgcHc=\r\n";  // admin:first pw
    const std::string json = admin + "Content-Type: application/json; charset=UTF-8\r\n";

    HttpReply xss = c.Send("GET", "/demo.nsf/api/tolvo/views/Contacts?items=A<img/src=x/onerror=alert(1)>", admin);
    EXPECT_EQ(xss.status, 400) << xss.body;
    EXPECT_EQ(xss.Header("Content-Type").rfind("text/html", 0), 0u) << xss.head;
    EXPECT_EQ(xss.body.find("<img"), std::string::npos) << xss.body;
    EXPECT_NE(xss.body.find("A&lt;img/src=x/onerror=alert(1)&gt;"), std::string::npos) << xss.body;

    HttpReply created = c.Send("POST", "/demo.nsf/api/tolvo/documents", json,
                               R"({"Form":"Contact","FirstName":"Ann","City":"Oslo","Email":"ann@example.com"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string location = created.Header("Location");
    ASSERT_FALSE(location.empty()) << created.head;
    HttpReply patched = c.Send("PATCH", location, json, R"({"Email":"x@example.com"})");
    EXPECT_EQ(patched.status, 200) << patched.body;
    HttpReply replaced = c.Send("PUT", location, json + "X-Patch: Yes\r\n", R"({"City":"Bergen"})");
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    HttpReply read = c.Send("GET", location, admin);
    ASSERT_EQ(read.status, 200) << read.body;
    for (const char* member : {R"("FirstName":"Ann")", R"("Email":"x@example.com")", R"("City":"Bergen")"})
        EXPECT_NE(read.body.find(member), std::string::npos) << member << ": " << read.body;
    EXPECT_EQ(host->Stop(SIGTERM), 0);
}

// A user beyond ASCII, added and given access by tolvo-admin with his name
// typed in UTF-8, logs in with his full or his short name sent in UTF-8 and
// reads a database only his access opens; a wrong password or a name not in
// UTF-8 is refused; the log shows him in UTF-8.
TEST(ServerRealFilterTest, AUserNamedBeyondAsciiLogsInByEitherName) {
    tolvo::test::TempDataDir parent;
    tolvo::test::LogCapture log;
    const std::string data = parent.file("fresh");
    auto host = FirstStart(data, "2");
    const int port = ListeningPort(host->Read("Listening on"));
    ASSERT_GT(port, 0);
    const std::string canonical = "CN=J\xC3\xBCrgen Gro\xC3\x9F/O=Tolvo";
    const std::vector<std::vector<std::string>> setup = {
        {"user-add", "J\xC3\xBCrgen Gro\xC3\x9F/Tolvo", "--short", "j\xC3\xBCrgen"},
        {"user-add", "Other Person/Tolvo", "--short", "other"},
        {"acl-set", "demo.nsf", canonical, "editor"},
        {"acl-set", "demo.nsf", "-Default-", "noaccess"},
        {"acl-set", "demo.nsf", "Anonymous", "noaccess"},
    };
    for (const auto& words : setup) {
        std::string said;
        EXPECT_EQ(AdminTool(data, words, "geheim \xE2\x82\xAC", &said), 0) << words[0] << ": " << said;
    }

    HttpConnection c(port);
    const struct {
        const char* authorization;
        int status;
    } logins[] = {
        {"Q049SsO8cmdlbiBHcm/Dny9PPVRvbHZvOmdlaGVpbSDigqw=", 200},  // CN=Jürgen Groß/O=Tolvo:geheim €
        {"asO8cmdlbjpnZWhlaW0g4oKs", 200},                          // jürgen:geheim €
        {"asO8cmdlbjpnZWhlaW0g4oKs", 200},                          // again, from the cache
        {"SsO8cmdlbiBHcm/Dny9Ub2x2bzpnZWhlaW0g4oKs", 200},          // Jürgen Groß/Tolvo:geheim €
        {"asO8cmdlbjp3cm9uZw==", 401},                              // jürgen:wrong
        {"Q049SsO8cmdlbiBHcm/Dny9PPVRvbHZvOndyb25n", 401},          // CN=Jürgen Groß/O=Tolvo:wrong
        {"SvxyZ2VuOmdlaGVpbSDigqw=", 401},                          // J\xFCrgen:geheim € (Latin-1)
        {"b3RoZXI6Z2VoZWltIOKCrA==", 400},                          // other:geheim €: no view for him
    };
    for (const auto& l : logins) {
        SCOPED_TRACE(l.authorization);
        HttpReply r = c.Send("GET", "/demo.nsf/api/tolvo/views/Contacts",
                             std::string("Authorization: Basic ") + l.authorization + "\r\n");
        EXPECT_EQ(r.status, l.status) << r.body;
        EXPECT_EQ(r.body.find("Lindqvist") != std::string::npos, l.status == 200) << r.body;
    }
    EXPECT_EQ(c.Send("GET", "/demo.nsf/api/tolvo/views/Contacts").status, 401);  // anonymous
    // The filter gets his name as the store keeps names: a document only he
    // may read, named so in UTF-8 JSON, is his to read and no one else's.
    const std::string jurgen = "Authorization: Basic asO8cmdlbjpnZWhlaW0g4oKs\r\n";  // jürgen:geheim €
    const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";
    HttpReply created = c.Send("POST", "/demo.nsf/api/tolvo/documents",
                               jurgen + "Content-Type: application/json; charset=UTF-8\r\n",
                               R"({"Form":"Contact","FirstName":")" + greeting +
                                   R"(","Readers":{"type":"readers","content":[")" + canonical + R"("]}})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string location = created.Header("Location");
    HttpReply mine = c.Send("GET", location, jurgen);
    EXPECT_EQ(mine.status, 200) << mine.body;
    EXPECT_NE(mine.body.find(greeting), std::string::npos) << mine.body;
    HttpReply theirs = c.Send("GET", location, "Authorization: Basic YWRtaW46Zmlyc3QgcHc=\r\n");  // admin:first pw
    EXPECT_NE(theirs.status, 200) << theirs.body;
    EXPECT_EQ(theirs.body.find(greeting), std::string::npos) << theirs.body;
    EXPECT_EQ(host->Stop(SIGTERM), 0);

    const std::string logged = parent.readFile("fresh/log.txt");
    for (const std::string& line :
         {"HTTP: 127.0.0.1 " + canonical + " \"GET /demo.nsf/api/tolvo/views/Contacts HTTP/1.1\" 200",
          std::string("Authentication failed for user 'j\xC3\xBCrgen' from 127.0.0.1"),
          "Authentication failed for user '" + canonical + "' from 127.0.0.1",
          std::string("Authentication failed for user 'J?rgen' from 127.0.0.1")})
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    EXPECT_EQ(logged.find("geheim"), std::string::npos);
}

}  // namespace
