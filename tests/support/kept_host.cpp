// The kept server of the tests that make many requests: tolvo-host on a free
// port, a connection per request, the answer joined as tolvo-req prints it.
#include "kept_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "paths.h"

namespace tolvo::test {
namespace {

std::string Base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const size_t n = in.size() - i < 3 ? in.size() - i : 3;
        unsigned v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? (unsigned char)in[i + k] : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

KeptHost::KeptHost(std::string dataDirectory, const std::string& credentials)
    : data_(std::move(dataDirectory)), authorization_("Authorization: Basic " + Base64(credentials) + "\r\n") {}

KeptHost::~KeptHost() {
    // A server that does not end cleanly on SIGTERM (a leak found at its exit
    // under the sanitizers, say) fails the test that used it.
    if (host_) {
        EXPECT_EQ(host_->Stop(SIGTERM), 0) << "tolvo-host did not end cleanly";
    }
}

bool KeptHost::Start() {
    if (host_) {
        EXPECT_EQ(host_->Stop(SIGTERM), 0) << "tolvo-host did not end cleanly";
        host_.reset();
    }
    ini_ = FileText(data_ + "/vadav.ini");
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{HostExe(), "--data", data_, "--port", "0", "--filter", FilterLibrary()});
    port_ = host_->started() ? ListeningPort(host_->Read("Listening on")) : 0;
    return port_ != 0;
}

int KeptHost::Port() {
    if ((!host_ || FileText(data_ + "/vadav.ini") != ini_) && !Start()) return 0;
    return port_;
}

std::string KeptHost::Request(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& header) {
    if (!Port()) return "";
    std::string headers = authorization_;
    if (!header.empty()) headers += header + "\r\n";
    if (!body.empty() && header.rfind("Content-Type:", 0) != 0) headers += "Content-Type: application/json\r\n";
    /* 503 is the server busy (another request held it past its wait): asked
     * again after a pause, as a client does, for up to a minute. */
    HttpReply reply;
    for (int attempt = 0; attempt < 60; ++attempt) {
        HttpConnection connection(port_);
        reply = connection.Send(method, path, headers, body);
        if (!reply.complete || reply.status != 503) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!reply.complete) return "";
    return reply.head + "\r\n" + reply.body;
}

}  // namespace tolvo::test
