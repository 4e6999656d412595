// Deadlines of the server's connections, kept apart from the HTTP library:
// a request head must arrive within the head timeout of the connection's
// start or of its previous answer, a body and the sending of an answer each
// within the idle timeout counted per request (not from the last byte).
// A connection past its deadline is shut down, and the library closes it.
#ifndef TOLVO_HOST_WATCH_H
#define TOLVO_HOST_WATCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tolvo::host {

class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Idle: no request seen yet; Head: its first line came, the rest not yet;
    // Busy: the request runs (no deadline).
    enum class Phase { Idle, Head, Body, Busy, Send };

    struct Connection {
        int fd = -1;  // our own duplicate: the socket stays ours to shut down
        std::string address;
        std::atomic<Phase> phase{Phase::Idle};
        std::atomic<Clock::rep> deadline{0};
        bool cut = false;  // guarded by the watch's mutex
    };

    ConnectionWatch(std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout);
    // Stops the sweeping thread; every connection must be closed by then.
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // A new connection on socket fd (duplicated here), Idle; null when the
    // socket cannot be duplicated (the connection is then not watched).
    Connection* Open(int fd, const std::string& address);
    // Enters a phase, with its deadline from now.
    void Enter(Connection* c, Phase phase);
    // A request's first line came: Idle becomes Head, the deadline stays.
    void Begin(Connection* c);
    void Close(Connection* c);

    // Shuts down the connections past their deadline now; how many.
    size_t Sweep();
    // Sweeps about every quarter second on a thread of its own, calling
    // `housekeeping` about once a second.
    void Start(std::function<void()> housekeeping = nullptr);

    // Shutdown: idle connections are shut down now, a head on its way gets
    // at most `grace` more.
    void Stop(std::chrono::milliseconds grace);
    // Connections with a request between its head and the end of its answer.
    size_t InFlight();
    // Connections with a request head on its way.
    size_t HeadsOnTheirWay();

private:
    Clock::duration TimeoutOf(Phase phase) const;

    std::mutex mutex_;
    std::list<Connection> connections_;
    Clock::duration head_, idle_;
    Clock::time_point headCap_ = Clock::time_point::max();  // after Stop
    bool stopped_ = false;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tolvo::host

#endif
