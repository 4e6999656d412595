// libFuzzer target: the host's request framer over a client's bytes, fed
// whole and again in portions of the input's choosing. The portions make no
// difference; what goes on to the HTTP library is a run of well-framed
// requests (reread here by a strict reader of its own); once refused, nothing
// more goes on, the refused request is the last one passed and none of its
// refused header lines went with it, and its answer is one whole response.
#include "host_front.h"
#include "host_http.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using tolvo::host::FrameLimits;
using tolvo::host::HostPage;
using tolvo::host::HttpRequest;
using tolvo::host::Refusal;
using tolvo::host::RequestFramer;
using tolvo::host::ResponseParser;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

// What the framer passed on, reread: the request lines, whether the text
// ends between requests, and the header lines of the last request.
struct Reread {
    unsigned requests = 0;
    bool whole = true;
    std::string lastHeaders;
    bool lastChunked = false;
};

// One line ended by CR LF, with no bare CR or LF inside; false at the end.
bool TakeLine(std::string_view* text, std::string_view* line) {
    const size_t lf = text->find('\n');
    if (lf == std::string_view::npos) return false;
    Check(lf > 0 && (*text)[lf - 1] == '\r');
    *line = text->substr(0, lf - 1);
    Check(line->find('\r') == std::string_view::npos);
    text->remove_prefix(lf + 1);
    return true;
}

Reread ReadPassedOn(std::string_view text) {
    Reread r;
    std::string_view line;
    while (!text.empty()) {
        r.whole = false;
        if (!TakeLine(&text, &line)) return r;
        // The request line: method, target and version, no control characters.
        const size_t first = line.find(' '), second = line.find(' ', first + 1);
        Check(first != std::string_view::npos && first > 0 && second != std::string_view::npos && second > first + 1);
        Check(line.find(' ', second + 1) == std::string_view::npos);
        const std::string_view version = line.substr(second + 1);
        Check(version == "HTTP/1.1" || version == "HTTP/1.0");
        for (unsigned char c : line) Check(c >= 0x20 && c != 0x7F);
        ++r.requests;
        r.lastHeaders.clear();
        r.lastChunked = false;
        bool chunked = false;
        unsigned long long length = 0;
        for (;;) {
            if (!TakeLine(&text, &line)) return r;
            if (line.empty()) break;
            r.lastHeaders.append(line.data(), line.size()).append("\n");
            const size_t colon = line.find(':');
            Check(colon != std::string_view::npos && colon > 0 && line[0] != ' ' && line[0] != '\t');
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (EqualNoCase(line.substr(0, colon), "Transfer-Encoding")) {
                Check(EqualNoCase(value, "chunked"));
                chunked = r.lastChunked = true;
            } else if (EqualNoCase(line.substr(0, colon), "Content-Length")) {
                Check(!value.empty());
                for (char c : value) Check(c >= '0' && c <= '9');
                // Leading zeros are a number's own (the framer lets them through).
                while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
                Check(value.size() <= 18);
                length = strtoull(std::string(value).c_str(), nullptr, 10);
            }
        }
        if (chunked) {
            Check(length == 0);
            for (;;) {
                if (!TakeLine(&text, &line)) return r;
                // The framer writes every size plainly: hex digits alone.
                Check(!line.empty() && line.size() <= 16 && line.find_first_not_of("0123456789abcdef") == line.npos);
                const unsigned long long size = strtoull(std::string(line).c_str(), nullptr, 16);
                if (!size) break;
                if (text.size() < size) return r;
                text.remove_prefix(size);
                if (!TakeLine(&text, &line)) return r;
                Check(line.empty());
            }
            for (;;) {  // the trailer
                if (!TakeLine(&text, &line)) return r;
                if (line.empty()) break;
                Check(line.find(':') != std::string_view::npos);
            }
        } else {
            if (text.size() < length) return r;
            text.remove_prefix(length);
        }
        r.whole = true;
    }
    return r;
}

// The limits: the host's own, or small ones that the input reaches.
FrameLimits Limits(uint8_t choice) {
    FrameLimits limits;
    if (choice & 1) {
        limits.maxHeaderBytes = 64 + (choice >> 1) * 4;
        limits.maxHeaderCount = 1 + (choice >> 4);
        limits.maxBodyBytes = (choice >> 1) * 8;
    }
    return limits;
}

// Feeds the bytes in portions whose sizes come from `seed`; returns Feed's last answer.
bool FeedInPortions(RequestFramer* framer, std::string_view data, uint8_t seed, std::string* out) {
    uint32_t state = seed * 2654435761u + 1;
    bool going = true;
    while (!data.empty()) {
        state = state * 1103515245u + 12345u;
        const size_t portion = std::min<size_t>(data.size(), 1 + (state >> 16) % 23);
        going = framer->Feed(data.substr(0, portion), out);
        data.remove_prefix(portion);
        if (!going) break;
    }
    return going;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const FrameLimits limits = Limits(data[0]);
    const uint8_t seed = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    RequestFramer whole(limits), portions(limits);
    std::string out, outInPortions;
    const bool going = whole.Feed(bytes, &out);
    const bool goingInPortions = FeedInPortions(&portions, bytes, seed, &outInPortions);

    // The portions make no difference.
    Check(going == goingInPortions && out == outInPortions && whole.requests() == portions.requests());
    Check(going == (whole.refusal() == nullptr));
    const Refusal* refusal = whole.refusal();
    if (refusal) {
        const Refusal* other = portions.refusal();
        Check(other && other->status == refusal->status && other->request == refusal->request &&
              other->why == refusal->why && other->method == refusal->method && other->target == refusal->target);
    }

    const Reread read = ReadPassedOn(out);
    Check(read.requests == whole.requests());

    // Heads answered in the library's place (bodiless GETs, most of them,
    // fed in portions) are the first requests: what goes on is the
    // end of what goes on without them, and a refusal counts only the rest.
    unsigned offered = 0, taken = 0;
    RequestFramer taking(limits, [&](HttpRequest& head) {
        Check(!head.method.empty() && !head.url.empty());
        if (head.method != "GET" || (offered++ + seed) % 4 == 3) return false;
        ++taken;
        return true;
    });
    std::string outTaking;
    bool goingTaking = true;
    for (std::string_view rest = bytes; goingTaking && !rest.empty();) {
        size_t used = 0;
        goingTaking = taking.Feed(rest.substr(0, std::min<size_t>(rest.size(), 1 + seed % 29)), &outTaking, &used);
        Check(used > 0 || !goingTaking);
        rest.remove_prefix(used);
    }
    Check(goingTaking == going && taking.requests() + taken == whole.requests());
    Check(out.size() >= outTaking.size() && out.compare(out.size() - outTaking.size(), outTaking.size(), outTaking) == 0);
    if (refusal) Check(taking.refusal()->status == refusal->status && taking.refusal()->request + taken == refusal->request);

    if (!refusal) return 0;

    // Refused: nothing more goes on, and the refused request ends what went.
    std::string more;
    Check(!whole.Feed("GET / HTTP/1.1\r\nHost: a\r\n\r\n", &more) && more.empty());
    Check(read.whole && refusal->request == read.requests && refusal->request >= 1);
    // A refused head went on as none of its own header lines (a chunked
    // body is refused after its head went on whole).
    Check(read.lastChunked || read.lastHeaders.empty() || read.lastHeaders == "Host: -\n");
    Check(refusal->status == 400 || refusal->status == 413 || refusal->status == 431 || refusal->status == 505);
    Check(!refusal->why.empty());

    // Its answer is one whole response of that status.
    ResponseParser parser;
    const std::string answer = HostPage(refusal->status, "Refused.").Serialize();
    Check(parser.Append(answer.data(), answer.size()));
    std::string error;
    auto response = parser.Finish(false, &error);
    Check(response.has_value() && response->status == refusal->status);
    return 0;
}
