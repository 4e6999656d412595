// Test support: a loopback HTTP/1.1 client for the tests that talk to a
// running tolvo-host (one keep-alive connection, every read bounded).
#ifndef TOLVO_TEST_HTTP_CLIENT_H
#define TOLVO_TEST_HTTP_CLIENT_H

#include <string>

namespace tolvo::test {

// One answer; `complete` is false when it did not arrive whole.
struct HttpReply {
    int status = 0;
    std::string head;  // the status line and headers, each ending "\r\n"
    std::string body;
    bool complete = false;
    // A header's value (name matched without regard to case), "" when absent.
    std::string Header(const std::string& name) const;
};

// One keep-alive connection to 127.0.0.1:port; sends and receives time out
// after 30 s so a hung server fails the test instead of stalling it.
class HttpConnection {
public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    // extraHeaders: whole lines, each ending "\r\n". A body (or any POST)
    // gets its Content-Length; the answer's body is read by its Content-Length.
    HttpReply Send(const std::string& method, const std::string& url, const std::string& extraHeaders = "",
                   const std::string& body = "");

private:
    bool Fill();
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace tolvo::test

#endif
