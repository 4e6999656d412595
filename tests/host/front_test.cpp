// The front door's request framing, fed whole and a byte at a time: what goes
// on to the HTTP library, and what is refused with which status (the library
// then gets the bytes that complete the request it answers with it).
#include "host_front.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvo::host::FrameLimits;
using tolvo::host::RequestFramer;

// What one run left behind. Requests count from 1, so a bad request after one good one reports 2.
// The target is a std::string because it may hold a NUL: /a, NUL, /../b is 8 bytes, of which a C
// string would show 2.
struct Fed {
    std::string out;
    int status = 0;  // of the refusal; 0 when none
    unsigned request = 0;
    std::string target;
};

// Runs one input through a fresh framer, whole or split at each byte. Both ways must give the same
// result; a difference points at state lost, or bytes sent on too early, between calls.
Fed Feed(const std::string& input, bool byteByByte) {
    // The cases show what the limits mean: 300 bytes of header value are over the 200 for a head,
    // a sixth header line is over the 5, and a Content-Length of 101 is over the 100 for a body,
    // while two chunks of hex 32 (50 + 50 = 100) still pass.
    RequestFramer framer(FrameLimits{200, 5, 100});
    Fed f;
    if (byteByByte) {
        // The output gathers in one string over all calls, so Feed has to append to it. The view
        // covers the loop's own copy of the character, which does not outlast the step, so the
        // framer has to copy what it keeps.
        for (char c : input)
            if (!framer.Feed(std::string_view(&c, 1), &f.out)) break;
    } else {
        framer.Feed(input, &f.out);
    }
    // Null when nothing was refused, which leaves status and request at 0. The values are copied
    // out because the framer ends with this function.
    if (const auto* r = framer.refusal()) {
        f.status = r->status;
        f.request = r->request;
        f.target = r->target;
    }
    return f;
}

// A literal with its NUL bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    // N counts the literal's closing NUL, hence N - 1. Built from the pointer alone, the string
    // would stop at its first NUL, and the NUL cases would test nothing.
    return std::string(text, N - 1);
}

// Put after another request, this shows that the framer found the right end of the first one.
const std::string kGet = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(RequestFramerTest, WellFramedRequestsGoOnAsTheyCame) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"get", kGet, kGet},
        {"pipelined with a body", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nping" + kGet,
         "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nping" + kGet},
        {"blank lines before a request", "\r\n\r\n" + kGet, kGet},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"},
        {"chunked, extensions dropped, trailer kept",
         "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n004;a=b\r\npi\r\n\r\n0\r\nX-T: 1\r\n\r\n" +
             kGet,
         "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npi\r\n\r\n0\r\nX-T: 1\r\n\r\n" +
             kGet},
        {"chunks up to the limit", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" +
                                       std::string(50, 'a') + "\r\n32\r\n" + std::string(50, 'b') + "\r\n0\r\n\r\n",
         "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + std::string(50, 'a') +
             "\r\n32\r\n" + std::string(50, 'b') + "\r\n0\r\n\r\n"},
        {"raw bytes past ASCII in the target", "GET /\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n",
         "GET /\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& k : cases)
        for (bool bytes : {false, true}) {
            Fed f = Feed(k.in, bytes);
            EXPECT_EQ(f.status, 0) << k.what;
            EXPECT_EQ(f.out, k.out) << k.what << (bytes ? " (byte by byte)" : "");
        }
}

// The completion depends on how far the request got. A bad request line is replaced by GET / with
// the host -. When only a header is bad, the request line goes on with Host: - alone, or with no
// header for HTTP/1.0; none of the client's headers go on, so the head has to be held back until
// it is checked whole. Once a chunked head has gone on, a last chunk of 0 closes the body, after a
// CRLF if chunk data came before it.
TEST(RequestFramerTest, BadFramingIsRefusedWithTheRequestCompletedForTheLibrary) {
    // Chunk sizes are hex. 40 is 64, so the first such chunk goes on and the second is refused at
    // its size line, as 64 + 64 = 128 is over 100. Sizes of 2^64-1 and of 40 digits must give 413
    // too: a value that wrapped round could look small enough to pass.
    const std::string post = "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string passedPost = post;  // the head went on whole
    const struct {
        const char* what;
        std::string in;
        int status;
        unsigned request;
        std::string out;  // all that went on, the completion last
    } cases[] = {
        {"NUL in the target", kGet + Bytes("GET /a\0/../b HTTP/1.1\r\nHost: x\r\n\r\n"), 400, 2,
         kGet + "GET / HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"NUL in a header", Bytes("GET /a HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"), 400, 1,
         "GET /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        // A name cut at its NUL would read as Content-Length here and as
        // another header behind the front: two framings of one stream.
        {"NUL in a header name", Bytes("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length\0: 5\r\n\r\n"), 400, 1,
         "POST /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"bare LF ends the request line", "GET /a HTTP/1.1\nHost: x\r\n\r\n", 400, 1,
         "GET / HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"bare LF ends a header", "GET /a HTTP/1.0\r\nX: y\n\r\n", 400, 1, "GET /a HTTP/1.0\r\n\r\n"},
        {"bare CR in a header", "GET /a HTTP/1.1\r\nX: a\rb\r\n\r\n", 400, 1, "GET /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"folded header", "GET /a HTTP/1.1\r\nHost: x\r\n  more\r\n\r\n", 400, 1,
         "GET /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"two spaces in the request line", "GET  /a HTTP/1.1\r\n", 400, 1, "GET / HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"HTTP/2.0", "GET /a HTTP/2.0\r\n", 505, 1, "GET / HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"Content-Length: +5", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nhello", 400, 1,
         "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"Content-Length: -5", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400, 1,
         "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"Content-Length: 5, 5", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\nhello", 400, 1,
         "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"Content-Length past the limit", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n", 413, 1,
         "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"Content-Length of 30 digits", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::string(30, '9') + "\r\n\r\n",
         413, 1, "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"length and coding", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, 1, "POST /b HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"head past its limit", "GET /a HTTP/1.1\r\nX: " + std::string(300, 'x'), 431, 1,
         "GET /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"six header lines", "GET /a HTTP/1.1\r\nHost: x\r\na:b\r\na:b\r\na:b\r\na:b\r\na:b\r\n\r\n", 431, 1,
         "GET /a HTTP/1.1\r\nHost: -\r\n\r\n"},
        {"chunk past the limit", post + "1100000\r\n", 413, 1, passedPost + "0\r\n\r\n"},
        {"chunk of 2^64-1", post + "ffffffffffffffff\r\n", 413, 1, passedPost + "0\r\n\r\n"},
        {"chunk of 40 hex digits", post + std::string(40, 'f') + "\r\n", 413, 1, passedPost + "0\r\n\r\n"},
        {"chunks adding up past the limit", post + "40\r\n" + std::string(64, 'a') + "\r\n40\r\n", 413, 1,
         passedPost + "40\r\n" + std::string(64, 'a') + "\r\n0\r\n\r\n"},
        {"bare LF ends a chunk size", post + "4\nping\r\n0\r\n\r\n", 400, 1, passedPost + "0\r\n\r\n"},
        {"bare LF ends chunk data", post + "4\r\nping\n0\r\n\r\n", 400, 1, passedPost + "4\r\nping\r\n0\r\n\r\n"},
        {"bare LF ends the last chunk", post + "0\n\r\n", 400, 1, passedPost + "0\r\n\r\n"},
        {"bare LF ends the trailer", post + "0\r\n\n", 400, 1, passedPost + "0\r\n\r\n"},
        {"chunk data longer than its size", post + "2\r\nping\r\n", 400, 1, passedPost + "2\r\npi\r\n0\r\n\r\n"},
        {"chunk size not hex", post + "x\r\n", 400, 1, passedPost + "0\r\n\r\n"},
        {"negative chunk size", post + "-1\r\n", 400, 1, passedPost + "0\r\n\r\n"},
        {"NUL in a chunk extension", post + Bytes("1;\0\r\n"), 400, 1, passedPost + "0\r\n\r\n"},
    };
    for (const auto& k : cases)
        for (bool bytes : {false, true}) {
            Fed f = Feed(k.in, bytes);
            const std::string what = std::string(k.what) + (bytes ? " (byte by byte)" : "");
            EXPECT_EQ(f.status, k.status) << what;
            EXPECT_EQ(f.request, k.request) << what;
            EXPECT_EQ(f.out, k.out) << what;
        }
    // A refused request line is kept for the log, as it came.
    EXPECT_EQ(Feed(Bytes("GET /a\0/../b HTTP/1.1\r\n"), false).target, Bytes("/a\0/../b"));
}

}  // namespace

namespace {

// Fed with a taker that answers bodiless GETs of "/s…" (non-ASCII targets
// among them): which it took, in order, and what went on to the library.
struct Taken {
    std::string out, taken;
    unsigned requests = 0;
    int status = 0;
    unsigned request = 0;
};

Taken FeedTaking(const std::string& input, bool byteByByte) {
    Taken t;
    // The taker's answer decides where a request goes: true means it was answered here and nothing
    // of it reaches t.out, false sends it on to the library.
    RequestFramer framer(FrameLimits{200, 5, 100}, [&t](tolvo::host::HttpRequest& head) {
        if (head.method != "GET" || head.url.rfind("/s", 0) != 0) return false;
        t.taken += head.url + " ";
        return true;
    });
    // Feed may use only part of the data, so the rest is offered again until none is left. Each
    // successful call has to use at least one byte, or this loop would not end. False means a
    // refusal, and what follows it is dropped.
    auto feed = [&](std::string_view data) {
        while (!data.empty()) {
            size_t used = 0;
            if (!framer.Feed(data, &t.out, &used)) return false;
            EXPECT_GT(used, 0u);
            data.remove_prefix(used);
        }
        return true;
    };
    if (byteByByte) {
        for (char c : input)
            if (!feed(std::string_view(&c, 1))) break;
    } else {
        feed(input);
    }
    t.requests = framer.requests();
    if (const auto* r = framer.refusal()) {
        t.status = r->status;
        t.request = r->request;
    }
    return t;
}

}  // namespace

// Heads the front answers itself never reach the library, up to the first
// request that goes on; from then on every request goes on, in order, and a
// refusal is numbered among the requests the library saw.
TEST(RequestFramerTest, HeadsAnsweredInTheLibrarysPlaceUntilOneGoesOn) {
    const std::string s1 = "GET /s/gr%C3%BC%C3%9Fe.html HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string s2 = "GET /s/東京 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Its target begins with /s too, but the taker declines it for its method, and the 4 bytes of
    // body have to follow the head to the library.
    const std::string post = "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nping";
    const struct {
        const char* what;
        std::string in, out, taken;
        // Only requests sent on are counted. Of s1, post, s2 and kGet the taker gets s1 alone and
        // the count is 3: s2 would qualify, but an answer given here could overtake the library's
        // answer to post.
        unsigned requests;
        int status;
        // Counted the same way: after s1 and s2 were taken, the refused third is request 1; after
        // kGet went on, the refused one is 2.
        unsigned request;
    } cases[] = {
        {"taken all", s1 + "\r\n" + s2, "", "/s/gr%C3%BC%C3%9Fe.html /s/東京 ", 0, 0, 0},
        {"a body goes on, and all after it", s1 + post + s2 + kGet, post + s2 + kGet, "/s/gr%C3%BC%C3%9Fe.html ", 3,
         0, 0},
        {"one not taken goes on, and all after it", s1 + kGet + s2, kGet + s2, "/s/gr%C3%BC%C3%9Fe.html ", 2, 0, 0},
        {"refused after two taken: a stand-in, the first request the library sees",
         s1 + s2 + "GET /s HTTP/2.0\r\n\r\n", "GET / HTTP/1.1\r\nHost: -\r\n\r\n",
         "/s/gr%C3%BC%C3%9Fe.html /s/東京 ", 1, 505, 1},
        {"a refused head's request line goes on", s1 + "GET /s HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",
         "GET /s HTTP/1.1\r\nHost: -\r\n\r\n", "/s/gr%C3%BC%C3%9Fe.html ", 1, 400, 1},
        {"refused after one went on", kGet + "GET /s HTTP/1.1\r\nX: a\rb\r\n\r\n",
         kGet + "GET /s HTTP/1.1\r\nHost: -\r\n\r\n", "", 2, 400, 2},
        {"a head cut short is neither", s1 + "GET /s/x HTTP/1.1\r\nHost:", "", "/s/gr%C3%BC%C3%9Fe.html ", 0, 0, 0},
    };
    for (const auto& k : cases)
        for (bool bytes : {false, true}) {
            Taken t = FeedTaking(k.in, bytes);
            const std::string how = std::string(k.what) + (bytes ? " (byte by byte)" : "");
            EXPECT_EQ(t.out, k.out) << how;
            // Also shows that the taker runs once per head in the byte-by-byte run, as a second
            // call would list the target twice.
            EXPECT_EQ(t.taken, k.taken) << how;
            EXPECT_EQ(t.requests, k.requests) << how;
            EXPECT_EQ(t.status, k.status) << how;
            EXPECT_EQ(t.request, k.request) << how;
        }
}
