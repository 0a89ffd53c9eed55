// The error that ends a command with exit code 1.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

namespace vesk {

// A failure that ends the command with exit code 1; what() is the whole message.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what>: <strerror(err)>" as a Failure.
[[noreturn]] void fail_errno(const std::string& what, int err = errno);

}  // namespace vesk
