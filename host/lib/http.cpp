// HTTP helpers of the host: the checker of filter-written responses, reason
// phrases, the host's own pages, Basic credentials and static-file paths.
#include "host_http.h"

#include <vadav/dsapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

namespace tolvo::host {

namespace {

// Sizes are compared first, so strncasecmp gets one length that fits both views; neither view
// needs a terminating zero.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Walks the list in order, so with a repeated header the first one wins. The pointer leads into
// the list itself and holds only until the list changes; null means the header is absent.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (EqualNoCase(key, name)) return &value;
    return nullptr;
}




// Splits off one line ending in LF (CR LF or bare LF); false on a bare CR.
bool NextLine(std::string_view& rest, std::string_view* line) {
    // On false, rest is left as it was. Both a missing LF and a bare CR give false, so the callers
    // look for '\n' in rest themselves when they must tell the two apart.
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    std::string_view l = rest.substr(0, lf);
    // Just one CR is taken off: "a\r\r\n" still has a CR inside after this and is refused by the
    // next test.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.find('\r') != std::string_view::npos) return false;
    *line = l;
    rest.remove_prefix(lf + 1);
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const { return FindHeader(headers, name); }
const std::string* HttpResponse::Header(std::string_view name) const { return FindHeader(headers, name); }

// The Content-Length line is made here from the body, so headers should not hold one of its own;
// ResponseParser::Finish leaves it out for that reason.
std::string HttpResponse::Serialize(bool headRequest) const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // 204 and 304 answers have no body and so get no length. For a HEAD request the length is
    // still that of the body which is then left out below.
    if (status != 204 && status != 304) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    if (!headRequest) out += body;
    return out;
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The message goes into the page unescaped, so markup characters in it act as markup.
HttpResponse HostPage(int status, std::string_view message) {
    HttpResponse r;
    r.status = status;
    r.reason = ReasonPhrase(status);
    r.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
    // The message is the host's own fixed text, never request data.
    static constexpr std::string_view kParts[] = {"<!DOCTYPE html>\n<html><head><title>", " ",
                                                  "</title></head>\n<body><h1>", "</h1><p>", "</p></body></html>\n"};
    const std::string number = std::to_string(status);
    // The reason counts twice, as it stands in both the title and the heading. With the exact size
    // reserved, the appends below need no further allocation.
    size_t size = number.size() + 2 * r.reason.size() + message.size();
    for (std::string_view part : kParts) size += part.size();
    r.body.reserve(size);
    r.body.append(kParts[0]).append(number).append(kParts[1]).append(r.reason).append(kParts[2]);
    r.body.append(r.reason).append(kParts[3]).append(message).append(kParts[4]);
    return r;
}

namespace {

constexpr size_t kKeptAnswerMin = 1u << 20;      // smaller ones come cheaply from the heap
constexpr size_t kKeptAnswerMax = 16u << 20;     // larger ones are kept apart (below)
// This limit can bind before the count of four does: two buffers of 16 MiB already fill the 32
// MiB.
constexpr size_t kKeptAnswersTotal = 32u << 20;  // all kept buffers up to kKeptAnswerMax together
constexpr size_t kKeptAnswers = 4;
// The largest answers (up to the answer limit), two of them: a page served
// again and again takes the same memory each time instead of as many fresh
// pages as it has bytes.
constexpr size_t kKeptLargeAnswers = 2;
constexpr size_t kKeptLargeMax = 512u << 20;

// Guards gKeptBytes as well, which has to change together with gKept under one hold of the lock.
// The large buffers are not counted in it.
std::mutex gKeptLock;
std::vector<std::string> gKept;       // guarded by gKeptLock
size_t gKeptBytes = 0;                // their capacities
std::vector<std::string> gKeptLarge;  // guarded by gKeptLock

}  // namespace

// Hands out an empty string that may already own memory. The capacity is a wish, not a promise: a
// new string, or a kept one that is too small, can come back, so the caller still has to reserve.
// Requests below kKeptAnswerMin skip the lock altogether.
std::string TakeAnswerBuffer(size_t capacity) {
    std::string buffer;
    if (capacity > kKeptAnswerMax) {
        std::lock_guard<std::mutex> lock(gKeptLock);
        // The smallest that holds it; none holds it: a new one (it is kept after).
        size_t pick = gKeptLarge.size();
        for (size_t i = 0; i < gKeptLarge.size(); ++i)
            if (gKeptLarge[i].capacity() >= capacity &&
                (pick == gKeptLarge.size() || gKeptLarge[i].capacity() < gKeptLarge[pick].capacity()))
                pick = i;
        if (pick < gKeptLarge.size()) {
            // The swap passes the memory on without copying and leaves an empty string in the
            // slot, which is then erased. The buffer thus has one owner at a time.
            buffer.swap(gKeptLarge[pick]);
            gKeptLarge.erase(gKeptLarge.begin() + long(pick));
        }
        return buffer;
    }
    if (capacity >= kKeptAnswerMin) {
        std::lock_guard<std::mutex> lock(gKeptLock);
        // The smallest that holds it, else the largest (it grows from there).
        size_t pick = gKept.size();
        // Example: 4 MiB are wanted and 2, 8 and 6 MiB are kept. The first pick is 2; 8 replaces
        // it because 2 is too small and 8 is larger; 6 replaces 8 because it still holds the
        // answer and is the tighter fit.
        for (size_t i = 0; i < gKept.size(); ++i) {
            const size_t have = gKept[i].capacity();
            if (pick == gKept.size()) {
                pick = i;
                continue;
            }
            const size_t best = gKept[pick].capacity();
            if (best >= capacity ? (have >= capacity && have < best) : have > best) pick = i;
        }
        if (pick < gKept.size()) {
            buffer.swap(gKept[pick]);
            gKept.erase(gKept.begin() + long(pick));
            // After the swap buffer has the capacity of the picked entry, the same amount
            // KeepAnswerBuffer added for it.
            gKeptBytes -= buffer.capacity();
        }
    }
    return buffer;
}

// The counterpart of TakeAnswerBuffer. A buffer that is not kept is not moved from, so its memory
// stays with the caller's string and goes when that does.
void KeepAnswerBuffer(std::string&& buffer) {
    const size_t capacity = buffer.capacity();
    if (capacity < kKeptAnswerMin || capacity > kKeptLargeMax) return;
    // Clearing keeps the capacity. It is needed because SizeForDeclaredLength appends to what it
    // takes and relies on an empty string.
    buffer.clear();
    std::string dropped;  // freed after the lock is let go
    // Has to be declared after dropped: locals are destroyed in reverse order, so the lock goes
    // first and a large block is not freed while others wait for it.
    std::lock_guard<std::mutex> lock(gKeptLock);
    if (capacity > kKeptAnswerMax) {
        // In place of the smallest kept one when the two places are taken.
        try {
            if (gKeptLarge.size() < kKeptLargeAnswers) {
                // Growing the vector may throw; the buffer has not been moved from then, so giving
                // up on keeping it loses nothing.
                gKeptLarge.push_back(std::move(buffer));
                return;
            }
        } catch (const std::bad_alloc&) {
            return;
        }
        auto smallest = std::min_element(gKeptLarge.begin(), gKeptLarge.end(),
                                         [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
        // With 20 and 40 MiB kept, a 30 MiB buffer pushes out the 20; one of 20 MiB or less
        // changes nothing. The kept pair so drifts towards the largest answers.
        if (smallest->capacity() < capacity) {
            dropped.swap(*smallest);
            smallest->swap(buffer);
        }
        return;
    }
    // Nothing is pushed out here, unlike among the large ones: with 16 and 10 MiB kept, a 7 MiB
    // buffer is turned away, since 33 is more than 32.
    if (gKept.size() >= kKeptAnswers || gKeptBytes + capacity > kKeptAnswersTotal) return;
    try {
        gKept.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
        return;  // freed by its owner
    }
    // Uses the capacity read at the top, because the moved-from buffer no longer tells it.
    gKeptBytes += capacity;
}

// Overflow is final: the portion that does not fit is not stored even in part, each later call
// fails too, and Finish reports the overflow before it looks at anything else.
bool ResponseParser::Append(const char* data, size_t length) {
    // Compares with the room left instead of adding, since a sum with a huge length could wrap
    // round. This needs Size() to be at most maxBytes_.
    if (overflowed_ || length > maxBytes_ - Size()) {
        overflowed_ = true;
        return false;
    }
    // From the split on, raw_ holds just the header block and new portions belong to body_.
    if (split_) {
        body_.append(data, length);
        return true;
    }
    raw_.append(data, length);
    // Runs on each portion until the end of the block is found or the search is given up; sized_
    // then stops it for good.
    if (!sized_) SizeForDeclaredLength();
    return true;
}

// Once the header block is in, the body goes into a buffer of its own that
// takes the whole length the block declares at once: the filter writes a long
// answer in portions while it holds its busy flag, a buffer grown by doubling
// would copy it again and again, and a body behind its header block would be
// moved once more to drop the block. Only a hint: Finish checks the header
// block and the length.
void ResponseParser::SizeForDeclaredLength() {
    // The same window as in Finish, so a long answer without an empty line is not searched beyond
    // it.
    const size_t limit = std::min(raw_.size(), maxHeaderBytes_ + 2);
    std::string_view rest(raw_.data(), limit);
    // scanned_ is the offset of the first line not yet read whole. Starting there keeps a header
    // block that comes in many small portions from being read from its beginning each time.
    rest.remove_prefix(std::min(scanned_, rest.size()));
    std::string_view line;
    for (;;) {
        const size_t start = size_t(rest.data() - raw_.data());
        if (!NextLine(rest, &line)) {
            // A header block still arriving is looked at again from this line.
            scanned_ = start;
            // Waiting for more makes sense only if the line has no LF yet and the window is not
            // full. A bare CR or a full window will not get better with more data.
            if (rest.find('\n') == std::string_view::npos && limit < maxHeaderBytes_ + 2) return;
            sized_ = true;  // no header block to go by: the buffer grows as it must
            return;
        }
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(line.substr(0, colon), "Content-Length")) {
            const std::string_view value = Trim(line.substr(colon + 1));
            size_t n = 0;
            // Eighteen digits are at most 999999999999999999, which fits in 64 bits. For a value
            // that fails the test the sum below may wrap, but it is then not used.
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                digits = digits && std::isdigit((unsigned char)c);
                n = n * 10 + size_t(c - '0');
            }
            // A later valid length replaces an earlier one, and a bad one leaves it alone; Finish
            // is what refuses conflicting or malformed lengths.
            if (digits) declared_ = n;
        }
        scanned_ = size_t(rest.data() - raw_.data());
    }
    sized_ = true;
    const size_t head = size_t(rest.data() - raw_.data());
    // Without a usable length the body stays behind the header block in raw_, and Finish drops the
    // block from the front.
    if (!declared_ || *declared_ > maxBytes_ - head) return;
    try {
        // All that can throw happens on the local buffer. If memory runs out, raw_ is still whole
        // and split_ still false, so collecting goes on in raw_.
        std::string buffer = TakeAnswerBuffer(*declared_);
        buffer.reserve(*declared_);
        buffer.append(raw_, head, std::string::npos);
        body_.swap(buffer);
        // Body bytes that came along with the header block have been copied by now. With 200 bytes
        // in raw_ and head at 150, body_ begins with 50 bytes and raw_ keeps 150.
        raw_.resize(head);
        split_ = true;
    } catch (const std::bad_alloc&) {
        // The portions are still taken as they come.
    }
}

// Reads the header block strictly from the start, whatever the sizing made of it, and moves the
// body into the result. A success uses up the collected bytes, so a second call would find no
// response. The error text is set on failure only, and error may be null.
std::optional<HttpResponse> ResponseParser::Finish(bool headRequest, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<HttpResponse> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (overflowed_) return fail("response larger than " + std::to_string(maxBytes_) + " bytes");
    if (raw_.empty()) return fail("no response written");

    // The header block ends at the first empty line (CR LF or bare LF endings).
    std::string_view rest(raw_.data(), std::min(raw_.size(), maxHeaderBytes_ + 2));
    std::string_view line;
    if (rest.find('\n') == std::string_view::npos)
        return fail(raw_.size() > maxHeaderBytes_ ? "header block too large" : "no end of the header block");
    if (!NextLine(rest, &line)) return fail("bad line ending in the status line");
    // "HTTP/1.x NNN reason"
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || (line[7] != '0' && line[7] != '1') ||
        line[8] != ' ')
        return fail("bad status line");
    // In "HTTP/1.1 404 Not Found" the code is at index 9 to 11, the space at 12 and the reason
    // from 13 on. The size test above makes the three digits certain to exist.
    std::string_view code = line.substr(9, 3);
    if (!std::isdigit((unsigned char)code[0]) || !std::isdigit((unsigned char)code[1]) ||
        !std::isdigit((unsigned char)code[2]))
        return fail("bad status code");
    HttpResponse r;
    r.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // Interim 1xx answers are refused too, since exactly one header block is read here and what
    // follows it counts as body.
    if (r.status < 200 || r.status > 599) return fail("status code out of range");
    // "HTTP/1.1 200" without a reason is accepted and gets the standard phrase below; "HTTP/1.1
    // 2000" fails because index 12 is not a space.
    if (line.size() > 12) {
        if (line[12] != ' ') return fail("bad status line");
        std::string_view reason = line.substr(13);
        for (unsigned char c : reason)
            if (!IsFieldValueChar(c)) return fail("control character in the reason phrase");
        r.reason = std::string(reason);
    }
    if (r.reason.empty()) r.reason = ReasonPhrase(r.status);

    std::optional<size_t> declaredLength;
    bool continuable = false;  // the previous line was a header kept in r.headers
    for (;;) {
        if (rest.find('\n') == std::string_view::npos)
            return fail(raw_.size() > maxHeaderBytes_ ? "header block too large"
                                                      : "no end of the header block");
        if (!NextLine(rest, &line)) return fail("bad line ending in the headers");
        if (line.empty()) break;
        // A line starting with white space continues the previous header (the
        // filter folds its CSV Content-type this way); it joins with one space.
        if (line[0] == ' ' || line[0] == '\t') {
            std::string_view more = Trim(line);
            for (unsigned char c : more)
                if (!IsFieldValueChar(c)) return fail("control character in a header value");
            // A folded line right after the status line, or after a header dropped below such as
            // Content-Length, has nothing to join: r.headers.back() would be a different header or
            // not exist.
            if (!continuable) return fail("continuation line without a header");
            if (!more.empty()) {
                std::string& value = r.headers.back().second;
                // "text/csv;" continued by "  header=present" becomes "text/csv; header=present".
                // An empty value gets no leading space, and a blank continuation adds nothing.
                if (!value.empty()) value += ' ';
                value += more;
            }
            continue;
        }
        continuable = false;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return fail("header line without a name");
        // The name is not trimmed, so white space before the colon fails the character check
        // instead of being dropped quietly.
        std::string_view name = line.substr(0, colon);
        for (unsigned char c : name)
            if (!IsTokenChar(c)) return fail("bad character in a header name");
        std::string_view value = Trim(line.substr(colon + 1));
        for (unsigned char c : value)
            if (!IsFieldValueChar(c)) return fail("control character in a header value");
        if (EqualNoCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 18) return fail("bad Content-Length");
            size_t n = 0;
            for (char c : value) {
                if (!std::isdigit((unsigned char)c)) return fail("bad Content-Length");
                n = n * 10 + size_t(c - '0');
            }
            // Repeats are allowed if they agree as numbers, so "5" and "05" pass together here.
            if (declaredLength && *declaredLength != n) return fail("conflicting Content-Length headers");
            declaredLength = n;
            // Checked against the body at the end but not kept, as Serialize writes the length
            // itself.
            continue;
        }
        // The body is taken byte for byte and nothing here undoes a transfer coding, so a chunked
        // body would pass on its chunk framing as content.
        if (EqualNoCase(name, "Transfer-Encoding")) return fail("Transfer-Encoding is not supported");
        // These speak of a single connection, not of the answer, and are left out.
        if (EqualNoCase(name, "Connection") || EqualNoCase(name, "Keep-Alive")) continue;
        r.headers.emplace_back(std::string(name), std::string(value));
        continuable = true;
    }

    // The body is moved out rather than copied: it may be megabytes.
    raw_.erase(0, size_t(rest.data() - raw_.data()));
    if (split_ && raw_.empty()) {
        raw_.swap(body_);
    } else if (split_) {
        raw_.append(body_);  // only when Finish reads the block otherwise than its sizing did
        body_.clear();
    }
    r.body = std::move(raw_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    raw_.clear();
    if ((r.status == 204 || r.status == 304) && !r.body.empty())
        return fail("body on a " + std::to_string(r.status) + " response");
    // A HEAD answer may declare the length its body would have and send none: 500 declared and 0
    // bytes pass. If it does send bytes, the count must match as for other requests.
    if (declaredLength && *declaredLength != r.body.size() && !(headRequest && r.body.empty()))
        return fail("Content-Length " + std::to_string(*declaredLength) + " but " +
                    std::to_string(r.body.size()) + " body bytes");
    r.fromFilter = true;
    return r;
}

// Returns the first reason found why two readers could take the request differently, above all
// where its body ends; nothing means no such reason was found.
std::optional<std::string> AmbiguousRequest(const HttpRequest& request) {
    const std::string* transferCoding = nullptr;
    const std::string* length = nullptr;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (name.empty()) return "an empty header name";
        for (unsigned char c : name)
            if (!IsTokenChar(c)) return "white space or a bad character in a header name";
        for (unsigned char c : value)
            if (!IsFieldValueChar(c)) return "a control character in a header value";
        if (EqualNoCase(name, "Host")) {
            ++hosts;
        } else if (EqualNoCase(name, "Transfer-Encoding")) {
            if (transferCoding) return "more than one Transfer-Encoding header";
            transferCoding = &value;
        } else if (EqualNoCase(name, "Content-Length")) {
            // Compared as text, so unlike in Finish "5" and "05" count as different.
            if (length && *length != value) return "Content-Length values that differ";
            length = &value;
        }
    }
    if (transferCoding && length) return "both Content-Length and Transfer-Encoding";
    // The whole value has to be this one word, so a list such as "gzip, chunked" is refused as
    // well.
    if (transferCoding && !EqualNoCase(Trim(*transferCoding), "chunked"))
        return "a transfer coding other than chunked";
    // The count of Host headers matters for HTTP/1.1 alone, which requires the header; HTTP/1.0
    // does not.
    if (request.httpVersion == "HTTP/1.1" && hosts != 1)
        return hosts ? "more than one Host header" : "no Host header";
    return std::nullopt;
}

// Replaces the values of secret-looking parameters and keeps the rest, order and separators
// included: "/a?user=x&apiKey=12&pw" gives "/a?user=x&apiKey=***&pw". The last one has no '=' and
// so no value to hide.
std::string MaskSecretQuery(std::string_view target) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, question + 1));
    std::string_view query = target.substr(question + 1);
    for (bool first = true; ; first = false) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        for (char& c : name) c = char(tolower((unsigned char)c));
        auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
        // The long words match anywhere in the name, as in "accessToken", but "pw" and "pwd" must
        // be the whole name, or "upward" would match too. The test for "key" looks at the end, so
        // "monkey" is masked as well.
        const bool secret = has("password") || has("passwd") || has("secret") || has("token") || name == "pw" ||
                            name == "pwd" || (name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0);
        if (!first) out += '&';
        out += eq != std::string_view::npos && secret ? std::string(pair.substr(0, eq)) + "=***" : std::string(pair);
        // The end is tested after the pair is written, so a trailing '&' brings one more round
        // with an empty pair and is kept in the result.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// The comparison is case-sensitive, as HTTP methods are: "get" gives DSAPI_METHOD_UNKNOWN.
unsigned MethodCode(std::string_view method) {
    static const struct {
        const char* name;
        unsigned code;
    } kMethods[] = {
        {"HEAD", DSAPI_METHOD_HEAD},       {"GET", DSAPI_METHOD_GET},         {"POST", DSAPI_METHOD_POST},
        {"PUT", DSAPI_METHOD_PUT},         {"DELETE", DSAPI_METHOD_DELETE},   {"TRACE", DSAPI_METHOD_TRACE},
        {"CONNECT", DSAPI_METHOD_CONNECT}, {"OPTIONS", DSAPI_METHOD_OPTIONS}, {"PATCH", DSAPI_METHOD_PATCH},
    };
    for (const auto& m : kMethods)
        if (method == m.name) return m.code;
    return DSAPI_METHOD_UNKNOWN;
}

// Padding may be left out, but if present it must be right. White space and other characters
// outside the alphabet make the whole text fail.
std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char ch : text) {
        if (ch == '=') {
            ++padding;
            continue;
        }
        if (padding) return std::nullopt;  // data after padding
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else
            return std::nullopt;
        // Old bits are not masked off; they shift out at the top, and at most the low 12 are in
        // use. For "TWE=", 19 and 22 give 1238, and 1238 >> 4 is 77, 'M'. Adding 4 gives 79236,
        // whose bits from 2 up end in 97, 'a'.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2 || (text.size() % 4 != 0 && padding)) return std::nullopt;
    // Happens when one character is left over after full groups of four. Two or three left over
    // leave 4 or 2 spare bits, which are dropped.
    if (bits >= 6) return std::nullopt;  // a lone sixth of a byte
    return out;
}

std::optional<std::pair<std::string, std::string>> DecodeBasicCredentials(std::string_view authorization) {
    std::string_view v = Trim(authorization);
    // The size test comes first because v[5] is read. The scheme name may be in any case, and the
    // white space after it keeps "Basicx" from matching.
    if (v.size() < 6 || strncasecmp(v.data(), "Basic", 5) != 0 || (v[5] != ' ' && v[5] != '\t'))
        return std::nullopt;
    auto decoded = DecodeBase64(Trim(v.substr(6)));
    if (!decoded) return std::nullopt;
    size_t colon = decoded->find(':');
    // The first colon separates, so a password may contain colons: "joe:a:b" gives "joe" and
    // "a:b". An empty user name is refused, an empty password is not.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // Code that takes these as C strings would stop at a zero byte and see a shorter name or
    // password.
    if (decoded->find('\0') != std::string::npos) return std::nullopt;
    return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

std::string QuoteRealm(std::string_view realm) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and be
    // dropped with the control characters.
    for (unsigned char c : realm) {
        if (c < 0x20 || c == 0x7F) continue;
        // A quote or backslash gets a backslash before it, so it cannot end the quoted string
        // early.
        if (c == '"' || c == '\\') out += '\\';
        out += char(c);
    }
    return out + "\"";
}

// Decodes the path once and only then splits it, so "%2e%2e" and "%2F" are judged as the dots and
// slashes they stand for. The result has no leading slash; "/" gives an empty string, which
// differs from the nullopt of a refusal.
std::optional<std::string> SafeRelativePath(std::string_view urlPath) {
    std::string decoded;
    decoded.reserve(urlPath.size());
    for (size_t i = 0; i < urlPath.size(); ++i) {
        char c = urlPath[i];
        if (c == '%') {
            // Both digits must exist: "%41" passes with i = 0 and size 3 and becomes 4 * 16 + 1 =
            // 65, 'A', while "%4" is refused.
            if (i + 2 >= urlPath.size()) return std::nullopt;
            int hi = HexValue(urlPath[i + 1]), lo = HexValue(urlPath[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so "%00" and "%5C" are caught as well.
        if (c == '\0' || c == '\\') return std::nullopt;
        decoded += c;
    }
    if (decoded.empty() || decoded[0] != '/') return std::nullopt;
    std::string out;
    out.reserve(decoded.size());
    size_t pos = 1;
    // A trailing slash leaves pos equal to the size, which gives one last empty segment that is
    // skipped. "/a//b/" so becomes "a/b".
    while (pos <= decoded.size()) {
        size_t slash = decoded.find('/', pos);
        if (slash == std::string::npos) slash = decoded.size();
        std::string_view seg(decoded.data() + pos, slash - pos);
        pos = slash + 1;
        if (seg.empty()) continue;
        if (seg[0] == '.') return std::nullopt;  // ".", "..", hidden files
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

const char* ContentTypeFor(std::string_view fileName) {
    static constexpr struct {
        std::string_view ext;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=UTF-8"},
        {".htm", "text/html; charset=UTF-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=UTF-8"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    // Each of them has one dot, its first character: a name ends with one
    // exactly when the part from its last dot is that one.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view extension = fileName.substr(dot);
    // "INDEX.HTML" matches as case is ignored; "archive.tar.gz" is looked up as ".gz", which is
    // not in the table, and gets the general type.
    for (const auto& t : kTypes)
        if (EqualNoCase(extension, t.ext)) return t.type;
    return "application/octet-stream";
}

}  // namespace tolvo::host
