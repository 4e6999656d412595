// Test support: a program run as a child process for the tests of the
// programs themselves (tolvo-host, tolvo-req), its standard output read back.
#ifndef TOLVO_TEST_CHILD_PROCESS_H
#define TOLVO_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvo::test {

class ChildProcess {
public:
    // Starts args[0] with these arguments and the current environment; its
    // standard output goes to a pipe, its standard error to /dev/null or,
    // with withErrors, into the same pipe.
    explicit ChildProcess(std::vector<std::string> args, bool withErrors = false);
    // A child still running is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads standard output until it holds a whole line containing `until`,
    // or to its end when `until` is empty; each wait is bounded (30 s).
    std::string Read(const std::string& until = "");
    // Closes our end of the output pipe.
    void CloseOutput();
    // Waits for the exit: the exit status, or -1 when it did not exit.
    int Wait();
    // Sends the signal and waits (at most 60 s) for the exit: the exit status,
    // 128 + the signal when killed by one, or -1.
    int Stop(int signalNumber);

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The port of tolvo-host's banner "Listening on http://127.0.0.1:PORT/", 0
// when the text holds none.
int ListeningPort(const std::string& text);

}  // namespace tolvo::test

#endif
