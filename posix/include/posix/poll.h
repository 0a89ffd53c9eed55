#pragma once

#include <poll.h>

#include "posix/eintr.h"

namespace posix {

// Whether fd becomes readable within timeout_ms (0: right now). A negative fd
// never does (poll then only sleeps); a closed one (POLLNVAL) does not count.
inline bool readable_within(int fd, int timeout_ms) noexcept {
  if (fd < 0 && timeout_ms == 0) return false;
  pollfd watched{fd, POLLIN, 0};
  return retry_eintr([&] { return ::poll(&watched, 1, timeout_ms); }) == 1 &&
         (watched.revents & POLLNVAL) == 0;
}

inline bool readable_now(int fd) noexcept {
  return readable_within(fd, 0);
}

}  // namespace posix
