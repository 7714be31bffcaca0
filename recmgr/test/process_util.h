// Child processes for the record manager's tests: run a function in a
// forked child and collect its exit status, and a pipe for the child to
// report progress on.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kor::recmgr::testing {

// A forked child running `body`; its exit status is what body returns.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(body());
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or 1000 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  void Kill() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A pipe for fixed-size messages from a child to the parent.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void Send(std::uint32_t value) const {
    const ssize_t ignored = ::write(fds_[1], &value, sizeof value);
    (void)ignored;
  }
  // False at the end (every writer gone).
  bool Receive(std::uint32_t* value) const {
    std::size_t got = 0;
    while (got < sizeof *value) {
      const ssize_t n = ::read(fds_[0], reinterpret_cast<char*>(value) + got, sizeof *value - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  // As Receive, giving up after `milliseconds` without a message.
  bool ReceiveWithin(std::uint32_t* value, int milliseconds) const {
    pollfd ready{fds_[0], POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) == 1 && Receive(value);
  }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

}  // namespace kor::recmgr::testing
