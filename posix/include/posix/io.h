#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "posix/eintr.h"

namespace posix {

// Writes every byte, going on after short writes and EINTR. Returns 0, or the
// errno value of the write that failed.
inline int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Reads until end of file, appending to out. Returns 0, or the errno value of
// the read that failed (what was read so far stays in out).
inline int read_all(int fd, std::string& out) {
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kChunk);
    const ssize_t got = retry_eintr([&] { return ::read(fd, out.data() + used, kChunk); });
    if (got <= 0) {
      const int error = got < 0 ? errno : 0;
      out.resize(used);
      return error;
    }
    out.resize(used + static_cast<std::size_t>(got));
  }
}

}  // namespace posix
