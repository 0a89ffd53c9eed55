#pragma once

#include <cerrno>

namespace posix {

// Repeats a call that failed with EINTR; any other outcome is handed back.
// For calls that report failure as -1 with errno (read, poll, waitpid...).
template <typename Call>
auto retry_eintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace posix
