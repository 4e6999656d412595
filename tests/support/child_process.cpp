// Child processes for the program tests: posix_spawn with the output on a
// pipe, reads bounded by poll, a kill and reap on destruction.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tolvo::test {

ChildProcess::ChildProcess(std::vector<std::string> args, bool withErrors) {
    int fds[2];
    if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    CloseOutput();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ChildProcess::Read(const std::string& until) {
    std::string text;
    auto done = [&] {
        if (until.empty()) return false;
        size_t at = text.find(until);
        return at != std::string::npos && text.find('\n', at) != std::string::npos;
    };
    pollfd p{out_, POLLIN, 0};
    while (out_ >= 0 && !done() && poll(&p, 1, 30000) > 0) {
        char chunk[4096];
        ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, size_t(got));
    }
    return text;
}

void ChildProcess::CloseOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    if (done != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::Stop(int signalNumber) {
    if (pid_ <= 0) return -1;
    kill(pid_, signalNumber);
    int status = 0;
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

int ListeningPort(const std::string& text) {
    const std::string banner = "Listening on http://127.0.0.1:";
    size_t at = text.find(banner);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + banner.size());
}

}  // namespace tolvo::test
