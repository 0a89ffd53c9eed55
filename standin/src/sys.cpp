/*
 * Thin POSIX wrappers that turn failing calls into Failure exceptions carrying the strerror text,
 * write whole buffers to descriptors, build chains of directories and set signal dispositions.
 * make_dirs works from the deepest existing ancestor down, and with durable set it calls sync_dir
 * on each parent so that every new entry is fsynced into it.
 */
#include "sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "posix/eintr.h"
#include "posix/unique_fd.h"

namespace vesk {

void fail_errno(const std::string& what, int err) {
  throw Failure(what + ": " + std::strerror(err));
}

// write may take only part of the buffer, so the loop drops what was written and goes on; EINTR is
// retried, and any other error returns false with errno as write left it.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = posix::retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool out(std::string_view text) {
  return write_all(STDOUT_FILENO, text);
}

void err(std::string_view text) {
  // Nothing sensible is left to do when standard error itself fails.
  (void)write_all(STDERR_FILENO, text);
}

bool make_dirs(const std::string& dir, bool durable) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw Failure("cannot create directory " + dir + ": not a directory");
    return false;
  }
  if (errno != ENOENT) fail_errno("cannot examine " + dir);
  // The parent path: "a/b" gives "a", "/a" gives "/", and a bare "a" gives ".", which exists, so
  // the recursion stops there.
  const auto slash = dir.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir.substr(0, slash);
  make_dirs(parent, durable);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Another process made it between stat and mkdir; the second call finds a directory and
    // returns false.
    if (errno == EEXIST) return make_dirs(dir, durable);  // made by a concurrent run
    fail_errno("cannot create directory " + dir);
  }
  if (durable) sync_dir(parent);
  return true;
}

void ignore_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  // An empty mask blocks no extra signals while the handler runs; with SIG_IGN no handler ever
  // runs.
  if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal, &action, nullptr) != 0) {
    fail_errno("cannot ignore signal " + std::to_string(signal));
  }
}

void sync_dir(const std::string& dir) {
  posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) fail_errno("cannot open directory " + dir);
  if (::fsync(fd.get()) != 0) fail_errno("cannot sync directory " + dir);
}

}  // namespace vesk
