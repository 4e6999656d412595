// The front door: strict request framing and the relay between the clients
// and the HTTP library's ends of their socket pairs.
#include "host_front.h"

#include <vadav/env.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tolvo::host {

namespace {



int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr size_t kChunkLineBytes = 4096;  // a chunk size line with its extensions
constexpr size_t kBufferBytes = 64u << 10;  // each way, per connection, before reading waits
constexpr auto kLinger = std::chrono::seconds(2);  // reading on after the answer, so it is not reset

}  // namespace

size_t RequestFramer::LineLimit() const {
    switch (state_) {
        case State::ChunkSize:
            return kChunkLineBytes;
        case State::ChunkEnd:
            return 1;  // the CR
        default:
            return limits_.maxHeaderBytes - std::min(headBytes_, limits_.maxHeaderBytes);
    }
}

bool RequestFramer::Feed(std::string_view data, std::string* out, size_t* used) {
    const size_t given = data.size();
    while (!data.empty()) {
        if (state_ == State::Refused) return false;
        if (state_ == State::Body || state_ == State::ChunkData) {
            const size_t take = size_t(std::min<unsigned long long>(remaining_, data.size()));
            out->append(data.data(), take);
            data.remove_prefix(take);
            remaining_ -= take;
            if (!remaining_) state_ = state_ == State::Body ? State::Start : State::ChunkEnd;
            continue;
        }
        const size_t lf = data.find('\n');
        const size_t portion = lf == std::string_view::npos ? data.size() : lf;
        if (portion > LineLimit() - std::min(line_.size(), LineLimit()) ||
            (state_ == State::ChunkEnd && portion && data[0] != '\r')) {
            if (state_ == State::ChunkEnd) return Refuse(400, "chunk data longer than its size", out);
            if (state_ == State::ChunkSize) return Refuse(400, "an overlong chunk size line", out);
            return Refuse(431, "a request head past " + std::to_string(limits_.maxHeaderBytes) + " bytes", out);
        }
        line_.append(data.data(), portion);
        if (lf == std::string_view::npos) break;
        data.remove_prefix(lf + 1);
        if (line_.empty() || line_.back() != '\r') return Refuse(400, "a line ended by a bare LF", out);
        line_.pop_back();
        ended_.swap(line_);
        line_.clear();
        if (!Line(ended_, out)) return false;
        if (taken_ && used) {
            taken_ = false;
            *used = given - data.size();
            return true;
        }
        taken_ = false;
    }
    if (used) *used = given;
    return state_ != State::Refused;
}

bool RequestFramer::Line(std::string_view line, std::string* out) {
    switch (state_) {
        case State::Start:
            if (line.empty()) {  // blank lines before a request are passed over
                headBytes_ += 2;
                return true;
            }
            return RequestLine(line, out);
        case State::Head:
            if (line.empty()) return EndHead(out);
            return HeaderLine(line, false, out);
        case State::ChunkSize:
            return ChunkSizeLine(line, out);
        case State::ChunkEnd:
            if (!line.empty()) return Refuse(400, "chunk data longer than its size", out);
            out->append("\r\n");
            state_ = State::ChunkSize;
            return true;
        case State::Trailer:
            if (line.empty()) {
                out->append("\r\n");
                state_ = State::Start;
                headBytes_ = 0;
                return true;
            }
            return HeaderLine(line, true, out);
        default:
            return false;
    }
}

bool RequestFramer::RequestLine(std::string_view line, std::string* out) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    refusal_.method = std::string(line.substr(0, std::min(first, line.size())));
    refusal_.target = second == std::string_view::npos ? std::string() : std::string(line.substr(first + 1, second - first - 1));
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) return Refuse(400, "a control character in the request line", out);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return Refuse(400, "a request line not of a method, a target and a version", out);
    const std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                           version = line.substr(second + 1);
    if (method.empty() || target.empty()) return Refuse(400, "a request line not of a method, a target and a version", out);
    for (unsigned char c : method)
        if (!IsTokenChar(c)) return Refuse(400, "a bad character in the method", out);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        const bool looksLikeOne = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                                  std::isdigit((unsigned char)version[5]) && version[6] == '.' &&
                                  std::isdigit((unsigned char)version[7]);
        return Refuse(looksLikeOne ? 505 : 400, "HTTP version '" + std::string(version.substr(0, 16)) + "'", out);
    }
    request_.method.assign(method);
    request_.url.assign(target);
    request_.httpVersion.assign(version);
    request_.headers.clear();
    request_.remoteAddress.clear();
    headBytes_ += line.size() + 2;
    headLines_ = 0;
    requestLine_.assign(line.data(), line.size()).append("\r\n");
    state_ = State::Head;
    return true;
}

bool RequestFramer::HeaderLine(std::string_view line, bool trailer, std::string* out) {
    headBytes_ += line.size() + 2;
    if (++headLines_ > limits_.maxHeaderCount)
        return Refuse(431, "more than " + std::to_string(limits_.maxHeaderCount) + " header lines", out);
    if (line[0] == ' ' || line[0] == '\t') return Refuse(400, "a folded header line", out);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Refuse(400, "a header line without a name", out);
    for (unsigned char c : line.substr(0, colon))
        if (!IsTokenChar(c)) return Refuse(400, "white space or a bad character in a header name", out);
    const std::string_view value = Trim(line.substr(colon + 1));
    for (unsigned char c : value)
        if (!IsFieldValueChar(c)) return Refuse(400, "a control character in a header value", out);
    if (trailer) {
        out->append(line.data(), line.size()).append("\r\n");
        return true;
    }
    request_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    held_.append(line.data(), line.size()).append("\r\n");
    return true;
}

bool RequestFramer::EndHead(std::string* out) {
    if (auto why = AmbiguousRequest(request_)) return Refuse(400, *why, out);
    unsigned long long length = 0;
    for (const auto& [name, value] : request_.headers) {
        if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
        if (value.empty()) return Refuse(400, "a Content-Length that is not a number", out);
        length = 0;
        for (char c : value) {
            if (!std::isdigit((unsigned char)c)) return Refuse(400, "a Content-Length that is not a number", out);
            if (unsigned(c - '0') > limits_.maxBodyBytes || length > (limits_.maxBodyBytes - unsigned(c - '0')) / 10)
                return Refuse(413, "a Content-Length past the limit", out);
            length = length * 10 + unsigned(c - '0');
        }
    }
    const bool chunked = request_.Header("Transfer-Encoding") != nullptr;  // "chunked", the one coding let through
    if (!length && !chunked && !passedOn_ && taker_ && taker_(request_)) {
        taken_ = true;
    } else {
        out->append(requestLine_).append(held_).append("\r\n");
        passedOn_ = true;
        ++requests_;
    }
    // A large head's memory goes back; a small one's is kept for the next.
    if (held_.capacity() > 4096) std::string().swap(held_);
    held_.clear();
    request_.headers.clear();
    headBytes_ = 0;
    headLines_ = 0;
    bodyTotal_ = 0;
    remaining_ = length;
    state_ = chunked ? State::ChunkSize : length ? State::Body : State::Start;
    return true;
}

bool RequestFramer::ChunkSizeLine(std::string_view line, std::string* out) {
    size_t digits = 0;
    unsigned long long size = 0;
    for (; digits < line.size() && HexDigit(line[digits]) >= 0; ++digits) {
        const unsigned digit = unsigned(HexDigit(line[digits]));
        if (digit > limits_.maxBodyBytes || size > (limits_.maxBodyBytes - digit) / 16)
            return Refuse(413, "a chunk past the body limit", out);
        size = size * 16 + digit;
    }
    if (!digits) return Refuse(400, "a chunk size that is not hex", out);
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && rest[0] != ';') return Refuse(400, "a chunk size that is not hex", out);
    for (unsigned char c : rest)
        if (!IsFieldValueChar(c)) return Refuse(400, "a control character in a chunk extension", out);
    if (size > limits_.maxBodyBytes - bodyTotal_) return Refuse(413, "a chunked body past the limit", out);
    bodyTotal_ += size;
    // The library sees the size alone, written plainly.
    char text[32];
    snprintf(text, sizeof text, "%llx\r\n", size);
    out->append(text);
    remaining_ = size;
    if (size) {
        state_ = State::ChunkData;
    } else {
        state_ = State::Trailer;
        headBytes_ = 0;
        headLines_ = 0;
    }
    return true;
}

bool RequestFramer::Refuse(int status, std::string why, std::string* out) {
    refusal_.status = status;
    refusal_.why = std::move(why);
    line_.clear();
    std::string().swap(held_);
    passedOn_ = true;
    switch (state_) {
        case State::Start:
            // Nothing of this request went on: a stand-in takes its place.
            refusal_.request = ++requests_;
            out->append("GET / HTTP/1.1\r\nHost: -\r\n\r\n");
            break;
        case State::Head:
            // Its request line goes on, none of its header lines.
            refusal_.request = ++requests_;
            refusal_.method.clear();
            refusal_.target.clear();
            out->append(requestLine_);
            out->append(request_.httpVersion == "HTTP/1.1" ? "Host: -\r\n\r\n" : "\r\n");
            break;
        case State::ChunkSize:
            refusal_.request = requests_;
            out->append("0\r\n\r\n");
            break;
        case State::ChunkEnd:
            refusal_.request = requests_;
            out->append("\r\n0\r\n\r\n");
            break;
        case State::Trailer:
            refusal_.request = requests_;
            out->append("\r\n");
            break;
        default:
            refusal_.request = requests_;
            break;
    }
    if (state_ != State::Start) {
        refusal_.method.clear();
        refusal_.target.clear();
    }
    state_ = State::Refused;
    return false;
}

// ---------------------------------------------------------------------------

struct FrontDoor::Conn {
    Conn(const FrameLimits& limits, RequestFramer::Taker taker) : framer(limits, std::move(taker)) {}
    Loop* loop = nullptr;
    int client = -1, server = -1;
    sockaddr_in address{};
    std::string addressText;
    RequestFramer framer;
    std::shared_ptr<FrontLink> link;
    std::string toServer, toClient;
    size_t toClientSent = 0;  // of toClient's bytes, the first ones have gone
    // The client's bytes after a request answered here, while its answer waits.
    std::string unfed;
    // Whether the library has the connection; before, the front's own
    // record in the watch keeps its deadlines.
    bool handed = false;
    ConnectionWatch::Connection* watched = nullptr;
    unsigned answeredHere = 0, answeredSeen = 0;
    bool closing = false;  // the last answer here ends the connection
    bool clientEof = false, serverEof = false, serverShut = false, refused = false, lingering = false, dead = false;
    size_t discarded = 0;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point accepted = Clock::now();
    // Whether each socket may have bytes to read or room to write: cleared
    // when a call comes back short, set by its next event.
    bool clientIn = true, clientOut = true, serverIn = true, serverOut = true;
    // The peer has closed (its end is read to the last byte: no event follows it).
    bool clientHup = false, serverHup = false;
    Side clientSide{this, false}, serverSide{this, true};
};

FrontDoor::FrontDoor(Options options, HandOver handOver) : options_(options), handOver_(std::move(handOver)) {}

FrontDoor::~FrontDoor() {
    Stop(std::chrono::milliseconds(0));
    if (listen_ >= 0) close(listen_);
    for (auto& loop : loops_) {
        if (loop->epoll >= 0) close(loop->epoll);
        if (loop->wake >= 0) close(loop->wake);
    }
}

bool FrontDoor::Listen(const sockaddr_in& address, std::string* error) {
    auto fail = [&] {
        if (error) *error = strerror(errno);
        return false;
    };
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listen_, 511) != 0)
        return fail();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    for (unsigned i = 0; i < std::max(1u, options_.threads); ++i) {
        auto loop = std::make_unique<Loop>();
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop->epoll < 0 || loop->wake < 0) return fail();
        epoll_event e{};
        e.events = EPOLLIN | EPOLLEXCLUSIVE;
        e.data.ptr = nullptr;  // the listening socket
        if (epoll_ctl(loop->epoll, EPOLL_CTL_ADD, listen_, &e) != 0) return fail();
        loop->listening = true;
        loop->index = i;
        e.events = EPOLLIN;
        e.data.ptr = loop.get();
        epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &e);
        loops_.push_back(std::move(loop));
    }
    return true;
}

int FrontDoor::Port() const { return port_; }

void FrontDoor::SetLibrary(unsigned loop, int fd, RunLibrary run) {
    Loop& l = *loops_.at(loop);
    l.libraryFd = fd;
    l.runLibrary = std::move(run);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &l.libraryFd;
    if (fd >= 0) epoll_ctl(l.epoll, EPOLL_CTL_ADD, fd, &e);
}

void FrontDoor::Start() {
    started_ = true;
    for (auto& loop : loops_) loop->thread = std::thread([this, l = loop.get()] { Run(*l); });
}

void FrontDoor::Wake() {
    uint64_t one = 1;
    for (auto& loop : loops_) (void)!write(loop->wake, &one, sizeof one);
}

void FrontDoor::WakeLoop(unsigned loop) {
    if (loop >= loops_.size() || loops_[loop]->wake < 0) return;
    uint64_t one = 1;
    (void)!write(loops_[loop]->wake, &one, sizeof one);
}

void FrontDoor::StopAccepting() {
    if (stopAccepting_.exchange(true) || listen_ < 0) return;
    // Refused from now, also while a thread is still running a request: the
    // socket stops listening at once, and is closed once no thread waits on it.
    shutdown(listen_, SHUT_RDWR);
    Wake();
    // Closed once no loop waits on it any more.
    for (int i = 0; started_ && i < 400 && detached_ < loops_.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!started_ || detached_ == loops_.size()) {
        close(listen_);
        listen_ = -1;
    }
}

void FrontDoor::Stop(std::chrono::milliseconds drain) {
    {
        std::lock_guard<std::mutex> lock(drainMutex_);
        drainEnd_ = Clock::now() + drain;
    }
    StopAccepting();
    stopping_ = true;
    Wake();
    for (auto& loop : loops_)
        if (loop->thread.joinable()) loop->thread.join();
}

std::shared_ptr<FrontLink> FrontDoor::TakeLink(int fd) {
    std::lock_guard<std::mutex> lock(linksMutex_);
    auto it = links_.find(fd);
    if (it == links_.end()) return nullptr;
    auto link = std::move(it->second);
    links_.erase(it);
    return link;
}

void FrontDoor::Run(Loop& loop) {
    epoll_event events[256];
    Clock::time_point nextSweep = Clock::now();
    long wait = 0;
    for (;;) {
        if (stopAccepting_ && loop.listening) {
            epoll_ctl(loop.epoll, EPOLL_CTL_DEL, listen_, nullptr);
            loop.listening = false;
            ++detached_;
        }
        if (stopping_) {
            Clock::time_point end;
            {
                std::lock_guard<std::mutex> lock(drainMutex_);
                end = drainEnd_;
            }
            if (loop.conns.empty() || Clock::now() >= end) break;
        }
        const int n = epoll_wait(loop.epoll, events, 256, int(wait));
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (!tag) {
                if (loop.listening) Accept(loop);
            } else if (tag == &loop.libraryFd) {
                loop.libraryDue = true;  // run after this round
            } else if (tag == &loop) {
                uint64_t count;
                (void)!read(loop.wake, &count, sizeof count);
                loop.libraryDue = true;
            } else {
                const Side* side = static_cast<Side*>(tag);
                Conn* c = side->conn;
                if (c->dead) continue;
                const bool in = events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
                const bool out = events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
                (side->server ? c->serverIn : c->clientIn) |= in;
                (side->server ? c->serverHup : c->clientHup) |= bool(events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
                (side->server ? c->serverOut : c->clientOut) |= out;
                Pump(c);
            }
        }
        // The library takes what this round passed on, and answers what it can.
        wait = 250;
        auto now = Clock::now();
        if (loop.runLibrary && (loop.libraryDue || now >= loop.libraryAt)) {
            loop.libraryDue = false;
            const long wanted = loop.runLibrary();
            now = Clock::now();
            loop.libraryAt = now + std::chrono::milliseconds(wanted >= 0 && wanted < wait ? wanted : wait);
        }
        if (loop.runLibrary)
            wait = std::max<long>(
                0, std::min<long>(wait, std::chrono::ceil<std::chrono::milliseconds>(loop.libraryAt - now).count()));
        loop.dropped.clear();
        if (now >= nextSweep) {
            Sweep(loop, now);
            loop.dropped.clear();
            nextSweep = now + std::chrono::milliseconds(250);
        }
    }
    std::vector<Conn*> left;
    for (auto& [c, owned] : loop.conns) left.push_back(c);
    for (Conn* c : left) Drop(c);
    loop.dropped.clear();
}

void FrontDoor::Sweep(Loop& loop, Clock::time_point now) {
    std::vector<Conn*> late;
    for (auto& [c, owned] : loop.conns)
        if (c->deadline <= now) late.push_back(c);
    for (Conn* c : late) Drop(c);
    if (size_t refused = refusedAtLimit_.exchange(0))
        AddInLogMessageText("HTTP: Refused %zu connection(s) past the limits of connections", 0, refused);
    if (size_t closed = closedForRoom_.exchange(0))
        AddInLogMessageText("HTTP: Closed %zu connection(s) still in a request head to make room for new ones", 0,
                            closed);
    if (loop.acceptPaused && loop.listening) {  // out of descriptors a while ago: try again
        epoll_event e{};
        e.events = EPOLLIN | EPOLLEXCLUSIVE;
        e.data.ptr = nullptr;
        epoll_ctl(loop.epoll, EPOLL_CTL_ADD, listen_, &e);
        loop.acceptPaused = false;
    }
}

void FrontDoor::Accept(Loop& loop) {
    // Once stopping, the library's daemons may be going: none is handed more.
    while (!stopAccepting_) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int client = accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                AddInLogMessageText("HTTP: Cannot accept a connection: %s", 0, strerror(errno));
                // Until the next sweep (an exclusive wait cannot be modified).
                epoll_ctl(loop.epoll, EPOLL_CTL_DEL, listen_, nullptr);
                loop.acceptPaused = true;
            }
            return;
        }
        bool full = false, placed = false;
        {
            std::lock_guard<std::mutex> lock(countsMutex_);
            auto at = perAddress_.find(address.sin_addr.s_addr);
            const bool addressFull = at != perAddress_.end() && at->second >= options_.maxConnectionsPerAddress;
            full = !addressFull && open_ >= options_.maxConnections;
            if (!addressFull && !full) {
                ++open_;
                ++perAddress_[address.sin_addr.s_addr];
                placed = true;
            }
        }
        /* Past the limit of all connections the oldest one still in a
         * request head gives way, not the newcomer: slow heads cannot keep
         * every other client out until their timeout, again at each
         * reconnect. */
        if (full)
            if (Conn* oldest = OldestInHead(loop)) {
                Drop(oldest);
                ++closedForRoom_;
                std::lock_guard<std::mutex> lock(countsMutex_);
                if (open_ < options_.maxConnections) {
                    ++open_;
                    ++perAddress_[address.sin_addr.s_addr];
                    placed = true;
                }
            }
        if (!placed) {
            ++refusedAtLimit_;
            close(client);
            continue;
        }
        // Answers go out as they are written, without waiting for the
        // client's acknowledgement of the last portion.
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto owned = std::make_unique<Conn>(options_.limits, nullptr);
        Conn* c = owned.get();
        if (answer_) c->framer = RequestFramer(options_.limits, [this, c](HttpRequest& head) { return Take(c, head); });
        char text[INET_ADDRSTRLEN] = {};
        c->addressText = inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : "";
        c->loop = &loop;
        c->client = client;
        c->address = address;
        if (options_.watch) c->watched = options_.watch->Open(client, c->addressText);
        loop.conns.emplace(c, std::move(owned));
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        e.data.ptr = &c->clientSide;
        epoll_ctl(loop.epoll, EPOLL_CTL_ADD, c->client, &e);
        Pump(c);
        // One a wake-up: the next newcomer wakes another loop, so that a
        // burst of connections spreads over the threads. A thread serves its
        // connections' requests one at a time, and a request that waits on
        // the filter's busy flag holds up every other on its thread.
        return;
    }
}

// Of this thread's connections, the one open longest that is still before
// or in a request head: not handed to the library, no answer on its way.
// Null when there is none (another thread's are its own to close).
FrontDoor::Conn* FrontDoor::OldestInHead(Loop& loop) {
    Conn* oldest = nullptr;
    for (auto& [c, owned] : loop.conns)
        if (!c->dead && !c->handed && c->toClient.empty() && c->unfed.empty() &&
            (!oldest || c->accepted < oldest->accepted))
            oldest = c;
    return oldest;
}

void FrontDoor::Drop(Conn* c) {
    if (c->dead) return;
    c->dead = true;
    if (c->watched) options_.watch->Close(c->watched);
    c->watched = nullptr;
    close(c->client);
    if (c->server >= 0) close(c->server);
    {
        std::lock_guard<std::mutex> lock(countsMutex_);
        --open_;
        auto at = perAddress_.find(c->address.sin_addr.s_addr);
        if (at != perAddress_.end() && --at->second == 0) perAddress_.erase(at);
    }
    auto it = c->loop->conns.find(c);
    if (it != c->loop->conns.end()) {
        c->loop->dropped.push_back(std::move(it->second));
        c->loop->conns.erase(it);
    }
}

// A head the framer offers: answered here when the answerer can, its
// answer behind those before it.
bool FrontDoor::Take(Conn* c, HttpRequest& head) {
    const size_t before = c->toClient.size();
    try {
        head.remoteAddress = c->addressText;
        const Here here = answer_(head, &c->toClient);
        if (here == Here::No) return false;
        c->closing = here == Here::Close;
        ++c->answeredHere;
        return true;
    } catch (...) {  // no memory: the library answers it
        c->toClient.resize(before);
        return false;
    }
}

// The client's bytes to the framer. After a request answered here the rest
// waits while the answers do not go: a client that sends requests without
// reading their answers is held to what it takes. False: dropped.
bool FrontDoor::FeedFramer(Conn* c, std::string_view data) {
    while (!data.empty() && !c->refused && !c->closing) {
        if (!c->framer.PassedOn() && c->toClient.size() >= kBufferBytes) {
            c->unfed.append(data.data(), data.size());
            return true;
        }
        size_t used = data.size();
        if (!c->framer.Feed(data, &c->toServer, &used)) {
            if (!c->handed && !HandOverToLibrary(c)) {
                Drop(c);
                return false;
            }
            // Told before the library can read the stand-in.
            c->link->refusal = *c->framer.refusal();
            c->link->refuseAt.store(c->link->refusal.request, std::memory_order_release);
            c->refused = true;
            return true;
        }
        data.remove_prefix(used);
    }
    return true;
}

// The connection's first request for the library: the socket pair is made
// and its end handed over, the front's watch record giving way to the
// library's.
bool FrontDoor::HandOverToLibrary(Conn* c) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
    c->server = pair[0];
    c->link = std::make_shared<FrontLink>();
    {
        std::lock_guard<std::mutex> lock(linksMutex_);
        links_[pair[1]] = c->link;
    }
    if (c->watched) options_.watch->Close(c->watched);
    c->watched = nullptr;
    if (!handOver_(c->loop->index, pair[1], c->address)) {  // the library has closed its end
        std::lock_guard<std::mutex> lock(linksMutex_);
        links_.erase(pair[1]);
        return false;
    }
    c->handed = true;
    c->loop->libraryDue = true;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    e.data.ptr = &c->serverSide;
    epoll_ctl(c->loop->epoll, EPOLL_CTL_ADD, c->server, &e);
    return true;
}

// The phase of a connection the front answers itself: an answer on its
// way, a head begun, or waiting for the next.
void FrontDoor::Watch(Conn* c) {
    ConnectionWatch* watch = options_.watch;
    if (!c->watched || c->handed || c->dead) return;
    ConnectionWatch::Phase phase = c->watched->phase.load();
    if (!c->toClient.empty()) {
        if (phase != ConnectionWatch::Phase::Send) watch->Enter(c->watched, ConnectionWatch::Phase::Send);
        return;
    }
    if (phase == ConnectionWatch::Phase::Send || c->answeredSeen != c->answeredHere) {
        c->answeredSeen = c->answeredHere;
        watch->Enter(c->watched, ConnectionWatch::Phase::Idle);
        phase = ConnectionWatch::Phase::Idle;
    }
    if (phase == ConnectionWatch::Phase::Idle && !c->framer.Idle()) watch->Begin(c->watched);
}

// Moves bytes every way they can go until none can: with edge-triggered
// events, each side is left either waiting for its socket or for the other.
void FrontDoor::Pump(Conn* c) {
    char buffer[kBufferBytes];
    auto serverGone = [&] {
        c->serverEof = true;
        c->toServer.clear();
        close(c->server);
        c->server = -1;
        // The client has this long to take the rest of the answers.
        c->deadline = Clock::now() + options_.flushTimeout;
    };
    for (bool progress = true; progress;) {
        progress = false;
        // What waited behind an answer given here, once it has gone.
        if (!c->unfed.empty() && (c->toClient.size() < kBufferBytes || c->framer.PassedOn())) {
            std::string rest;
            rest.swap(c->unfed);
            if (!FeedFramer(c, rest)) return;
            progress = true;
        }
        // Client to framer.
        while (c->clientIn && !c->clientEof &&
               (c->lingering || (!c->refused && !c->closing && !c->serverEof && c->toServer.size() < kBufferBytes &&
                                 c->unfed.empty() && (c->handed || c->toClient.size() < kBufferBytes)))) {
            const ssize_t n = recv(c->client, buffer, sizeof buffer, 0);
            if (n > 0) {
                progress = true;
                if (size_t(n) < sizeof buffer && !c->clientHup) c->clientIn = false;  // the next bytes bring an event
                if (c->lingering) {
                    c->discarded += size_t(n);
                    if (c->discarded > kBufferBytes * 16) return Drop(c);
                    continue;
                }
                if (!FeedFramer(c, std::string_view(buffer, size_t(n)))) return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->clientIn = false;
                break;
            }
            if (n < 0) return Drop(c);  // reset
            c->clientEof = true;
            progress = true;
        }
        if (!c->handed && !c->toServer.empty() && !HandOverToLibrary(c)) return Drop(c);
        // Framer to the library.
        while (c->handed && c->serverOut && !c->serverEof && !c->toServer.empty()) {
            const ssize_t n = send(c->server, c->toServer.data(), c->toServer.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c->loop->libraryDue = true;
                if (size_t(n) < c->toServer.size()) c->serverOut = false;
                c->toServer.erase(0, size_t(n));
                progress = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->serverOut = false;
                break;
            }
            serverGone();
            progress = true;
        }
        if (c->toServer.capacity() > kBufferBytes && c->toServer.empty()) std::string().swap(c->toServer);
        if (c->handed && c->clientEof && !c->serverEof && !c->serverShut && c->toServer.empty()) {
            shutdown(c->server, SHUT_WR);
            c->serverShut = true;
            c->loop->libraryDue = true;
        }
        // The library's answers to the client: straight on when nothing is
        // waiting before them, what the client does not take yet kept.
        while (c->handed && c->serverIn && !c->serverEof && c->toClient.size() < kBufferBytes) {
            const ssize_t n = recv(c->server, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (size_t(n) < sizeof buffer && !c->serverHup) c->serverIn = false;
                size_t sent = 0;
                while (c->clientOut && c->toClient.empty() && sent < size_t(n)) {
                    const ssize_t m = send(c->client, buffer + sent, size_t(n) - sent, MSG_NOSIGNAL);
                    if (m > 0) {
                        sent += size_t(m);
                        if (sent < size_t(n)) c->clientOut = false;
                        continue;
                    }
                    if (m < 0 && errno == EINTR) continue;
                    if (m < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        c->clientOut = false;
                        break;
                    }
                    return Drop(c);
                }
                c->toClient.append(buffer + sent, size_t(n) - sent);
                progress = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->serverIn = false;
                break;
            }
            serverGone();  // closed, after its last answer
            progress = true;
        }
        while (c->clientOut && !c->toClient.empty()) {
            const size_t left = c->toClient.size() - c->toClientSent;
            const ssize_t n = send(c->client, c->toClient.data() + c->toClientSent, left, MSG_NOSIGNAL);
            if (n > 0) {
                if (size_t(n) < left) c->clientOut = false;
                c->toClientSent += size_t(n);
                // What went is cut off once it is most of the buffer: a large
                // answer is not moved up for each portion sent.
                if (c->toClientSent == c->toClient.size()) {
                    c->toClient.clear();
                    c->toClientSent = 0;
                } else if (c->toClientSent >= kBufferBytes && c->toClientSent * 2 >= c->toClient.size()) {
                    c->toClient.erase(0, c->toClientSent);
                    c->toClientSent = 0;
                }
                progress = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->clientOut = false;
                break;
            }
            return Drop(c);
        }
        if (c->toClient.capacity() > kBufferBytes && c->toClient.empty()) std::string().swap(c->toClient);
        // Nothing more comes for the client: from the library, or after an
        // answer here that ends the connection or the client's last request.
        const bool over = c->handed ? c->serverEof : c->closing || (c->clientEof && c->unfed.empty());
        if (over && c->toClient.empty()) {
            if (c->clientEof) return Drop(c);
            if (!c->lingering) {
                // Read on a little, so that what the client still sends does
                // not reset the connection before it has read the answer.
                shutdown(c->client, SHUT_WR);
                c->lingering = true;
                c->deadline = Clock::now() + kLinger;
                progress = true;
            }
        }
    }
    Watch(c);
}

}  // namespace tolvo::host
