// HTTP portions the host needs around the filter: request and response records,
// the parser of the raw response a filter writes, Basic credentials, and the
// confinement of static-file paths to the html folder.
#ifndef TOLVO_HOST_HTTP_H
#define TOLVO_HOST_HTTP_H

#include <cctype>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::host {

// A character of an HTTP token (a method or a header name); never the NUL
// that strchr would find at the end of its list.
inline bool IsTokenChar(unsigned char c) {
    return c && (std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A character a header value may hold: a tab or no control character.
inline bool IsFieldValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// The text without its leading and trailing blanks and tabs.
inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // as the client sent it
    std::string url = "/";       // path and query
    std::string httpVersion = "HTTP/1.1";
    HeaderList headers;
    std::string body;
    std::string remoteAddress;

    // First header of the name (without regard to case), or null.
    const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
    int status = 500;
    std::string reason;
    HeaderList headers;  // never Content-Length, Connection or Transfer-Encoding
    std::string body;
    bool fromFilter = false;  // written by the filter (not the host's own answer)
    std::string user;         // canonical name the request ran as, LMBCS (the access log shows it in UTF-8)

    const std::string* Header(std::string_view name) const;
    // The response as it goes on the wire, with Content-Length; no body for HEAD.
    std::string Serialize(bool headRequest = false) const;
};

// Standard reason phrase of a status ("Unknown" for none).
const char* ReasonPhrase(int status);
// The host's own short answer: status, reason and a small HTML page.
HttpResponse HostPage(int status, std::string_view message);

// Buffers of large answers, kept for the next ones (a few up to 16 MB, and
// the two largest up to the answer limit): a page of memory touched for the
// first time costs far more than copying into it, above all on a virtual
// machine, and the filter writes its answer while it holds its busy flag.
// Take gives an empty buffer (of at least `capacity` when one is kept); Keep
// takes one back, or frees it.
std::string TakeAnswerBuffer(size_t capacity);
void KeepAnswerBuffer(std::string&& buffer);

// Collects the raw response a filter writes in portions and checks it once the
// filter is done. Limits keep a runaway filter from taking all memory.
class ResponseParser {
public:
    explicit ResponseParser(size_t maxBytes = 512u << 20, size_t maxHeaderBytes = 64u << 10)
        : maxBytes_(maxBytes), maxHeaderBytes_(maxHeaderBytes) {}
    ~ResponseParser() {
        KeepAnswerBuffer(std::move(raw_));
        KeepAnswerBuffer(std::move(body_));
    }
    ResponseParser(const ResponseParser&) = delete;
    ResponseParser& operator=(const ResponseParser&) = delete;

    // False when the response would pass the limit (nothing is taken then).
    bool Append(const char* data, size_t length);
    size_t Size() const { return raw_.size() + body_.size(); }
    bool Empty() const { return raw_.empty() && body_.empty(); }
    bool Overflowed() const { return overflowed_; }

    // The checked response, or nullopt with the reason in *error. A response
    // takes the bytes with it: Finish is called once.
    std::optional<HttpResponse> Finish(bool headRequest, std::string* error);

private:
    void SizeForDeclaredLength();

    std::string raw_;  // the whole response, or its header block once the body is apart
    // The body, apart from the header block once that block has declared its
    // length: handing it on then moves no byte of it.
    std::string body_;
    bool split_ = false;
    size_t scanned_ = 0;  // the header lines looked at for the declared length
    std::optional<size_t> declared_;
    bool sized_ = false;
    size_t maxBytes_;
    size_t maxHeaderBytes_;
    bool overflowed_ = false;
};

// Why a request must be refused with 400 before anything else is read of it,
// or nullopt. These are the heads a proxy in front and this server could
// frame or read differently: Content-Length with Transfer-Encoding, two
// Content-Length values that differ, a transfer coding other than chunked,
// white space or another non-token character in a header name, a control
// character in a header value, HTTP/1.1 without exactly one Host header.
std::optional<std::string> AmbiguousRequest(const HttpRequest& request);

// The request target for the access log: the values of query parameters
// whose names look like secrets (holding "password", "passwd", "secret" or
// "token", or named "pw", "pwd" or ending in "key"; any case) as "***".
std::string MaskSecretQuery(std::string_view target);

// Request method name to DSAPI method code (unknown names give 9).
unsigned MethodCode(std::string_view method);

// "Basic <base64 of user:password>" -> user and password. Nullopt for any other
// scheme or a value that does not decode.
std::optional<std::pair<std::string, std::string>> DecodeBasicCredentials(std::string_view authorization);
std::optional<std::string> DecodeBase64(std::string_view text);

// The realm as a quoted-string value of WWW-Authenticate (quotes and
// backslashes escaped, control characters dropped).
std::string QuoteRealm(std::string_view realm);

// Maps a URL path (percent-encoded, no query) to a relative file path below the
// html folder; nullopt when it would leave the folder or names a hidden file.
std::optional<std::string> SafeRelativePath(std::string_view urlPath);

// Content type by file extension (application/octet-stream by default).
const char* ContentTypeFor(std::string_view fileName);

}  // namespace tolvo::host

#endif
