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
//
// Reads go through a chunk on the stack: most files read this way are small,
// and a large heap block per call would be handed back to the system at each
// free and faulted in again at the next call.
inline int read_all(int fd, std::string& out) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = retry_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (got < 0) return errno;
    if (got == 0) return 0;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace posix
