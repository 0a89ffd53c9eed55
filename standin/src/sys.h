// Small POSIX helpers shared by the stand-in: an owned descriptor, EINTR
// retries, errors that carry errno, and whole writes.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// A failure that ends the command with exit code 1; what() is the whole message.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what>: <strerror(err)>" as a Failure.
[[noreturn]] void fail_errno(const std::string& what, int err = errno);

// Retries a system call that failed with EINTR; every caller goes through here.
template <typename F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Writes all of data to fd; returns false with errno set when the write fails.
bool write_all(int fd, std::string_view data);

// Status lines go straight to the descriptors: nothing waits in a buffer, so a
// killed process has already handed over everything it printed.
bool out(std::string_view text);
void err(std::string_view text);

// Creates dir and its missing parents; returns true when it created `dir`
// itself. Fails when something that is not a directory stands in the way.
// `durable` syncs the parent of every directory it creates.
bool make_dirs(const std::string& dir, bool durable = false);

// Sets the signal's disposition to ignore.
void ignore_signal(int signal);

// fsync on the directory at path (so that a new entry in it is durable).
void sync_dir(const std::string& dir);

}  // namespace vesk
