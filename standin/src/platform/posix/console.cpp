/*
 * Writes text straight to standard output or standard error; only a failed output write is
 * reported back.
 */
#include "console.h"

#include <unistd.h>

#include <cerrno>

#include "posix/io.h"

namespace vesk {

bool out(std::string_view text) {
  const int error = posix::write_all(STDOUT_FILENO, text);
  if (error == 0) return true;
  // write_all returns the error number, so errno is set here for callers such as fail_errno.
  errno = error;
  return false;
}

void err(std::string_view text) {
  (void)posix::write_all(STDERR_FILENO, text);
}

}  // namespace vesk
