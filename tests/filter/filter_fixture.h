// Test support for the filter: a hand-made DSAPI filter context that records
// every client write, with a session and a request context behind it.
#ifndef TOLVO_TESTS_FILTER_FIXTURE_H
#define TOLVO_TESTS_FILTER_FIXTURE_H

#include "filter/filter.h"
#include "session/ids.h"
#include "session/session.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvo::test {

class FakeFilterContext {
public:
    explicit FakeFilterContext(LSXLsiSession* session) {
        context_.contextSize = sizeof context_;
        context_.serverContext = this;
        context_.WriteClient = &FakeFilterContext::Write;
        context_.AllocMem = &FakeFilterContext::Alloc;
        context_.GetRequest = &FakeFilterContext::Request;
        context_.ServerSupport = &FakeFilterContext::Support;
        request_ = static_cast<dsapi_request_context*>(calloc(1, sizeof(dsapi_request_context)));
        request_->session = session;
        context_.privateContext = request_;
    }
    ~FakeFilterContext() {
        free(request_);
        for (void* b : blocks_) free(b);
    }
    FakeFilterContext(const FakeFilterContext&) = delete;
    FakeFilterContext& operator=(const FakeFilterContext&) = delete;

    FILTER_CONTEXT* get() { return &context_; }
    dsapi_request_context* request() { return request_; }
    const std::vector<std::string>& writes() const { return writes_; }
    std::string all() const {
        std::string out;
        for (const auto& w : writes_) out += w;
        return out;
    }
    void clear() { writes_.clear(); }
    // Header reads as the server does them: names without regard to case,
    // bufferSize counting the NUL, 1001 when the value is cut.
    static int GetHeader(FILTER_CONTEXT* c, const char* name, char* buffer, DWORD size, DWORD* errID) {
        FakeFilterContext* self = Self(c);
        *errID = self->headerError;
        buffer[0] = '\0';
        for (const auto& [key, value] : self->headers) {
            if (strcasecmp(key.c_str(), name) != 0) continue;
            size_t n = value.size() < size - 1 ? value.size() : size - 1;
            memcpy(buffer, value.data(), n);
            buffer[n] = '\0';
            if (value.size() > size - 1 && !*errID) *errID = DSAPI_ERR_BUFFER_TOO_SMALL;
            return int(value.size());
        }
        return 0;
    }

    bool failAlloc = false;
    std::string url = "/apps/a.nsf/api/tolvo/documents";
    DWORD method = DSAPI_METHOD_GET;
    std::string user = "CN=Jane Doe/O=Test";
    std::vector<std::pair<std::string, std::string>> headers;
    DWORD headerError = 0;

private:
    static FakeFilterContext* Self(FILTER_CONTEXT* c) {
        return static_cast<FakeFilterContext*>(c->serverContext);
    }
    static int Write(FILTER_CONTEXT* c, const char* buffer, DWORD length, DWORD, DWORD* errID) {
        Self(c)->writes_.emplace_back(buffer, length);
        if (errID) *errID = 0;
        return 1;
    }
    static int Request(FILTER_CONTEXT* c, FILTER_REQUEST* out, DWORD* errID) {
        FakeFilterContext* self = Self(c);
        *out = FILTER_REQUEST{};
        out->method = self->method;
        out->url = self->url.c_str();
        *errID = 0;
        return 1;
    }
    static int Support(FILTER_CONTEXT* c, DWORD function, void* data1, void*, DWORD, DWORD* errID) {
        FakeFilterContext* self = Self(c);
        if (function != DSAPI_SUPPORT_AUTHENTICATED_USER || !data1) return 0;
        auto* u = static_cast<FILTER_AUTHENTICATED_USER*>(data1);
        u->canonicalName = self->user.c_str();
        u->webName = "";
        *errID = 0;
        return 1;
    }
    static void* Alloc(FILTER_CONTEXT* c, DWORD size, DWORD, DWORD* errID) {
        FakeFilterContext* self = Self(c);
        if (self->failAlloc) {
            if (errID) *errID = DSAPI_ERR_MEMORY;
            return nullptr;
        }
        void* b = calloc(1, size ? size : 1);
        self->blocks_.push_back(b);
        if (errID) *errID = 0;
        return b;
    }

    FILTER_CONTEXT context_{};
    dsapi_request_context* request_;
    std::vector<void*> blocks_;
    std::vector<std::string> writes_;
};

// The value of a header in a raw response ("" when absent).
inline std::string HeaderOf(const std::string& raw, const std::string& name) {
    std::string key = "\r\n" + name + ": ";
    size_t at = raw.find(key);
    size_t end = raw.find("\r\n\r\n");
    if (at == std::string::npos || (end != std::string::npos && at > end)) return "";
    size_t start = at + key.size();
    return raw.substr(start, raw.find("\r\n", start) - start);
}

inline std::string BodyOf(const std::string& raw) {
    size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
}

inline std::string UnidText(const UNID& unid) {
    char text[48] = {0};
    UNIDStringFromUNID(&unid, text);
    return text;
}

// For Basic credentials.
inline std::string Base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        if (i + 2 < in.size()) v |= (unsigned char)in[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
}

}  // namespace tolvo::test

#endif
