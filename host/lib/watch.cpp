// The connection watch: phases and deadlines of each connection, and the
// sweep that shuts down the ones past theirs.
#include "host_watch.h"

#include <vadav/env.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tolvo::host {

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout)
    : head_(headTimeout), idle_(idleTimeout) {}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the descriptors are closed: a sweep still running could otherwise shut down a
    // number already reused elsewhere.
    if (thread_.joinable()) thread_.join();
    for (auto& c : connections_) close(c.fd);
}

ConnectionWatch::Clock::duration ConnectionWatch::TimeoutOf(Phase phase) const {
    return phase == Phase::Idle || phase == Phase::Head ? head_ : idle_;
}

ConnectionWatch::Connection* ConnectionWatch::Open(int fd, const std::string& address) {
    // A duplicate shares the socket, so shutdown works through it, and its number stays this
    // record's until Close even if fd is closed first. On failure the null handle makes Enter,
    // Begin and Close do nothing: the connection goes unwatched.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& c = connections_.emplace_back();
    c.fd = own;
    c.address = address;
    // After Stop only a connection accepted just before it, or one whose
    // head came whole meanwhile, gets here: within the grace for heads.
    auto deadline = stopped_ ? std::min(Clock::now() + head_, headCap_) : Clock::now() + head_;
    c.deadline = deadline.time_since_epoch().count();
    return &c;
}

void ConnectionWatch::Enter(Connection* c, Phase phase) {
    if (!c) return;
    auto deadline = Clock::now() + TimeoutOf(phase);
    if (phase != Phase::Idle && phase != Phase::Head) {
        // Deadline before phase, because Sweep reads the phase first: when it sees Send after a
        // long Busy, it finds the new deadline, not the expired one.
        c->deadline = deadline.time_since_epoch().count();
        c->phase = phase;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);  // Stop may be cutting them short
    // A connection going idle after Stop is due at once, so the next sweep shuts it down.
    if (stopped_) deadline = phase == Phase::Idle ? Clock::now() : std::min(deadline, headCap_);
    c->deadline = deadline.time_since_epoch().count();
    c->phase = phase;
}

// Keeps the deadline set when the connection went idle: with a head timeout of 30 seconds, a
// request begun after 20 has 10 left for its head. Outside Idle it changes nothing.
void ConnectionWatch::Begin(Connection* c) {
    if (!c) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (c->phase != Phase::Idle) return;
    if (stopped_) c->deadline = std::min(c->deadline.load(), headCap_.time_since_epoch().count());
    c->phase = Phase::Head;
}

void ConnectionWatch::Close(Connection* c) {
    if (!c) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Records are found by address, so connections_ must keep its elements in place while others
    // are added or erased. After this c is dangling.
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (&*it == c) {
            close(it->fd);
            connections_.erase(it);
            return;
        }
}

size_t ConnectionWatch::Sweep() {
    size_t heads = 0, others = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now().time_since_epoch().count();
        for (auto& c : connections_) {
            Phase phase = c.phase;
            // Busy is exempt however long the engine runs. The cut flag stops a connection from
            // being counted again while its owner has yet to close it.
            if (c.cut || phase == Phase::Busy || c.deadline > now) continue;
            // The library sees the end of the stream and closes the connection.
            shutdown(c.fd, SHUT_RDWR);
            c.cut = true;
            if (phase != Phase::Idle) ++(phase == Phase::Head ? heads : others);  // idle ones just expire
        }
    }
    // One line a sweep: a crowd of slow clients must not flood the log.
    if (heads)
        AddInLogMessageText("HTTP: Closed %zu connection(s) whose request head did not arrive in time", 0,
                            heads);
    if (others)
        AddInLogMessageText("HTTP: Closed %zu connection(s) whose request body or answer took too long", 0,
                            others);
    return heads + others;
}

void ConnectionWatch::Start(std::function<void()> housekeeping) {
    thread_ = std::thread([this, housekeeping = std::move(housekeeping)] {
        auto nextChore = Clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            if (stopping_) break;
            // Sweep takes this mutex itself and would deadlock if it were held; housekeeping does
            // not hold up the other methods either.
            lock.unlock();
            Sweep();
            if (housekeeping && Clock::now() >= nextChore) {
                housekeeping();
                nextChore = Clock::now() + std::chrono::seconds(1);
            }
            lock.lock();
        }
    });
}

void ConnectionWatch::Stop(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    headCap_ = Clock::now() + grace;
    auto cap = headCap_.time_since_epoch().count();
    // With a grace of 5 seconds, a head with 20 left is cut to 5 and one with 2 left keeps its 2.
    // Body, Busy and Send keep their deadlines.
    for (auto& c : connections_) {
        if (c.cut) continue;
        if (c.phase == Phase::Idle) {
            shutdown(c.fd, SHUT_RDWR);
            c.cut = true;
        } else if (c.phase == Phase::Head && c.deadline > cap) {
            c.deadline = cap;
        }
    }
}

size_t ConnectionWatch::InFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Body, Busy and Send count; connections already cut do not, so the stop does not wait for
    // them.
    return size_t(std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) {
        return !c.cut && c.phase != Phase::Idle && c.phase != Phase::Head;
    }));
}

size_t ConnectionWatch::HeadsOnTheirWay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(std::count_if(connections_.begin(), connections_.end(),
                                [](const Connection& c) { return !c.cut && c.phase == Phase::Head; }));
}

}  // namespace tolvo::host
