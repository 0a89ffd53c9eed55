/*
 * Creates a directory and every missing parent, parents first, and returns true only when this
 * call made the directory itself. With durable set, each new directory's parent is flushed by
 * sync_dir so that the new entry survives a crash.
 */
#include "dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "posix/eintr.h"
#include "posix/unique_fd.h"

namespace vesk {

bool make_dirs(const std::string& dir, bool durable) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw Failure("cannot create directory " + dir + ": not a directory");
    return false;
  }
  // Only a missing path goes on to be created; any other stat error stops the run.
  if (errno != ENOENT) fail_errno("cannot examine " + dir);
  const auto slash = dir.find_last_of('/');
  // For example "a/b" gives "a", "/x" gives "/" and "x" gives ".", which already exists and ends
  // the recursion.
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir.substr(0, slash);
  make_dirs(parent, durable);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // The repeated call confirms the path is a directory and returns false.
    if (errno == EEXIST) return make_dirs(dir, durable);  // made by a concurrent run
    fail_errno("cannot create directory " + dir);
  }
  if (durable) sync_dir(parent);
  return true;
}

void sync_dir(const std::string& dir) {
  posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) fail_errno("cannot open directory " + dir);
  if (::fsync(fd.get()) != 0) fail_errno("cannot sync directory " + dir);
}

}  // namespace vesk
