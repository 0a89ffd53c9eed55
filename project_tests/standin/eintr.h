// The one place a system call interrupted by a signal is retried.
#pragma once

#include <cerrno>

namespace standin_test {

template <typename F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace standin_test
