#pragma once

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "posix/eintr.h"

namespace posix {

// Opens path relative to dir (AT_FDCWD: the working directory) only if it
// resolves below dir without following any link; flags as for open(2). Returns
// the descriptor, or -1 with errno (ELOOP for a link, EXDEV for an escape,
// ENOSYS on a kernel without openat2). EINTR is retried.
inline int open_beneath(int dir, const char* path, int flags) noexcept {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(
      retry_eintr([&] { return ::syscall(SYS_openat2, dir, path, &how, sizeof how); }));
}

}  // namespace posix
