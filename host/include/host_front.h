// The host's front door: it accepts the connections, reads each request's
// framing strictly (request line, header lines, Content-Length, chunked
// bodies) and hands only well-framed bytes on to the HTTP library over a
// socket pair, relaying the answers back. What it refuses is answered by the
// library itself, once, as the request that the front completes in its place
// (see FrontLink): the client sees one well-formed answer, then the close.
// Requests it can answer without the library (files of the html folder) it
// answers itself until one of the connection's requests goes on: the pair is
// made and handed over then.
#ifndef TOLVO_HOST_FRONT_H
#define TOLVO_HOST_FRONT_H

#include "host_http.h"
#include "host_watch.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvo::host {

struct FrameLimits {
    size_t maxHeaderBytes = 32u << 10;  // the request line and the header lines (and a chunked body's trailer)
    size_t maxHeaderCount = 100;        // header lines
    size_t maxBodyBytes = 16u << 20;    // a body, as declared or as its chunks add up
};

struct Refusal {
    int status = 0;    // 400, 413, 431 or 505
    std::string why;   // for the log
    unsigned request = 0;  // the request of the connection (from 1) that answers it
    // The refused request line, when it never went on (the library then
    // sees a stand-in request in its place).
    std::string method, target;
};

// Reads a client's byte stream request by request and passes on only what is
// well framed. Lines end in CR LF; a NUL, a bare CR or LF, a folded or bad
// header line, a Content-Length that is not one number, a chunk size line
// that is not hex, chunk data longer than its size, or a body (declared or
// chunked) past the limit is refused. Refused, it stops taking bytes and
// appends what completes, for the library, the request it must answer.
class RequestFramer {
public:
    // Offered each whole head without a body until a request has gone on:
    // true when it was answered in the library's place (it then does not go
    // on). The head's remoteAddress is the taker's to fill.
    using Taker = std::function<bool(HttpRequest& head)>;

    explicit RequestFramer(FrameLimits limits, Taker taker = nullptr) : limits_(limits), taker_(std::move(taker)) {}
    // Appends to *out what goes on; false once refused (see refusal()). After
    // a head the taker answered it stops, with the bytes it took in *used
    // (when given; else it goes on).
    bool Feed(std::string_view data, std::string* out, size_t* used = nullptr);
    const Refusal* refusal() const { return state_ == State::Refused ? &refusal_ : nullptr; }
    // Requests passed on so far (the first of a refused head with them).
    unsigned requests() const { return requests_; }
    // Between requests, with no byte of the next one read.
    bool Idle() const { return state_ == State::Start && line_.empty(); }
    // Whether any request has gone on (the taker is asked no more).
    bool PassedOn() const { return passedOn_; }

private:
    enum class State { Start, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Refused };
    bool Line(std::string_view line, std::string* out);
    bool RequestLine(std::string_view line, std::string* out);
    bool HeaderLine(std::string_view line, bool trailer, std::string* out);
    bool EndHead(std::string* out);
    bool ChunkSizeLine(std::string_view line, std::string* out);
    bool Refuse(int status, std::string why, std::string* out);
    size_t LineLimit() const;

    FrameLimits limits_;
    Taker taker_;
    State state_ = State::Start;
    std::string line_;      // a line not yet ended
    std::string ended_;     // the line being read (its buffer kept for the next)
    std::string requestLine_;  // of the head, passed on with it once it is whole and sound
    std::string held_;      // header lines of the head, likewise
    bool passedOn_ = false, taken_ = false;
    HttpRequest request_;   // the head being read (method, version, headers)
    size_t headBytes_ = 0;  // of the head (or trailer) so far
    size_t headLines_ = 0;
    unsigned long long remaining_ = 0;  // of the body or of the chunk
    unsigned long long bodyTotal_ = 0;  // of a chunked body
    unsigned requests_ = 0;
    Refusal refusal_;
};

// Shared by the front's connection and the library's: which request the
// library answers with a refusal, and which.
struct FrontLink {
    std::atomic<unsigned> refuseAt{0};  // the request (from 1) to refuse; 0: none
    Refusal refusal;                     // written before refuseAt is set, never after
};

class FrontDoor {
public:
    struct Options {
        FrameLimits limits;
        unsigned maxConnections = 512;
        unsigned maxConnectionsPerAddress = 128;
        std::chrono::seconds flushTimeout{60};  // for a client to take an answer once the library is done
        unsigned threads = 1;                   // threads, each with its share of the connections
        // The deadlines of connections the library has not taken yet (null: none).
        ConnectionWatch* watch = nullptr;
    };
    // Whether the front answers a request itself (see RequestFramer::Taker),
    // having appended the whole answer to *wire, and whether the connection
    // then ends. No: the library answers it, and every later request of the
    // connection (its end of a socket pair is handed over then).
    enum class Here { No, KeepOpen, Close };
    using Answer = std::function<Here(HttpRequest& head, std::string* wire)>;
    // Gives the library of thread `loop` its end of a connection's socket pair
    // (it owns it from then, also on failure); false when it refused it.
    using HandOver = std::function<bool(unsigned loop, int fd, const sockaddr_in& client)>;
    // Runs what the library of a thread has ready; the milliseconds until it
    // wants to run again (negative: not before its descriptor is ready).
    using RunLibrary = std::function<long()>;

    FrontDoor(Options options, HandOver handOver);
    ~FrontDoor();
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    bool Listen(const sockaddr_in& address, std::string* error);
    // Thread `loop` also waits on the library's descriptor `fd` and runs it
    // after each round of events: a request and its answer stay on one
    // thread. Before Start.
    void SetLibrary(unsigned loop, int fd, RunLibrary run);
    // What the front answers itself. Before Start.
    void AnswerHere(Answer answer) { answer_ = std::move(answer); }
    int Port() const;
    void Start();
    // New connections are refused from now (the listening socket is closed).
    void StopAccepting();
    // Relays what is still on its way for at most `drain`, then closes all.
    void Stop(std::chrono::milliseconds drain);

    // Wakes thread `loop`, which then runs its library: for a request the
    // library resumed from another thread.
    void WakeLoop(unsigned loop);

    // The link of the library's end `fd` of a connection (once; null when none).
    std::shared_ptr<FrontLink> TakeLink(int fd);

private:
    struct Conn;
    struct Side {
        Conn* conn;
        bool server;
    };
    using Clock = std::chrono::steady_clock;
    // One thread's share of the connections, on its own event set; every
    // loop waits on the listening socket, one of them taking each newcomer
    // (one a wake-up, so that a burst spreads over the loops).
    struct Loop {
        int epoll = -1, wake = -1;
        std::thread thread;
        std::unordered_map<Conn*, std::unique_ptr<Conn>> conns;
        std::vector<std::unique_ptr<Conn>> dropped;  // freed after each round of events
        bool listening = false, acceptPaused = false;
        unsigned index = 0;
        int libraryFd = -1;
        RunLibrary runLibrary;
        // The library is run after a round that gave it something (bytes or
        // a shutdown on its end of a pair, a newcomer, an event of its own,
        // a wake-up) and when the time it asked for has come, not after
        // every round.
        bool libraryDue = true;
        Clock::time_point libraryAt{};
    };

    void Run(Loop& loop);
    void Accept(Loop& loop);
    Conn* OldestInHead(Loop& loop);
    bool Take(Conn* c, HttpRequest& head);
    bool FeedFramer(Conn* c, std::string_view data);
    bool HandOverToLibrary(Conn* c);
    void Pump(Conn* c);
    void Watch(Conn* c);
    void Drop(Conn* c);
    void Sweep(Loop& loop, Clock::time_point now);
    void Wake();

    Options options_;
    HandOver handOver_;
    Answer answer_;
    int listen_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<Loop>> loops_;
    bool started_ = false;
    std::atomic<bool> stopAccepting_{false}, stopping_{false};
    std::atomic<unsigned> detached_{0};  // loops no longer waiting on the listening socket
    std::mutex drainMutex_;
    Clock::time_point drainEnd_;

    std::mutex countsMutex_;  // the counts of open connections
    size_t open_ = 0;
    std::map<in_addr_t, unsigned> perAddress_;
    std::atomic<size_t> refusedAtLimit_{0};
    std::atomic<size_t> closedForRoom_{0};

    std::mutex linksMutex_;
    std::unordered_map<int, std::shared_ptr<FrontLink>> links_;
};

}  // namespace tolvo::host

#endif
