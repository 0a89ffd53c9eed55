// Small POSIX helpers shared by the stand-in: errors that carry errno, whole
// writes, directories and signals.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

// A failure that ends the command with exit code 1; what() is the whole message.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what>: <strerror(err)>" as a Failure.
[[noreturn]] void fail_errno(const std::string& what, int err = errno);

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
