// The loopback HTTP client of the server tests: plain sockets, answers framed
// by Content-Length (the host never sends chunked bodies).
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace tolvo::test {

std::string HttpReply::Header(const std::string& name) const {
    std::string lower = head;
    for (char& c : lower) c = char(tolower((unsigned char)c));
    std::string key = "\r\n" + name + ":";
    for (char& c : key) c = char(tolower((unsigned char)c));
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t start = head.find_first_not_of(' ', at + key.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

HttpConnection::HttpConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) close(fd_);
}

HttpReply HttpConnection::Send(const std::string& method, const std::string& url,
                               const std::string& extraHeaders, const std::string& body) {
    HttpReply r;
    std::string req = method + " " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (fd_ < 0 || send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return r;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!Fill()) return r;
    r.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    if (r.head.size() > 12) r.status = atoi(r.head.c_str() + 9);
    std::string length = r.Header("Content-Length");
    size_t n = length.empty() ? 0 : size_t(std::stoul(length));
    if (method == "HEAD") n = 0;
    while (buffer_.size() < n)
        if (!Fill()) return r;
    r.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
    r.complete = true;
    return r;
}

bool HttpConnection::Fill() {
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, size_t(got));
    return true;
}

}  // namespace tolvo::test
