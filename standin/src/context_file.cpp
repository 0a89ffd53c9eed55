#include "context_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dirs.h"
#include "failure.h"
#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"
#include "store.h"

namespace vesk {

void append_context(const std::string& store, std::string_view agent, std::string_view text) {
  const std::string dir = tracked_dir(store);
  const bool dir_created = make_dirs(dir, /*durable=*/true);
  const std::string path = dir + "/" + std::string(agent) + ".md";

  bool file_created = false;
  posix::UniqueFd fd(posix::retry_eintr([&] {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!fd && errno == ENOENT) {
    fd.reset(posix::retry_eintr([&] {
      return ::open(path.c_str(),
                    O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
    }));
    file_created = static_cast<bool>(fd);
  }
  if (!fd) fail_errno("cannot open context file " + path);

  // Runs of one agent append one at a time: the lock keeps the cut after a
  // failed write from taking another run's section with it.
  if (posix::retry_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) {
    fail_errno("cannot lock context file " + path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_errno("cannot examine context file " + path);
  if (!S_ISREG(st.st_mode)) throw Failure("context file " + path + " is not a regular file");
  // A section header must start a line, also after earlier text without a line end.
  std::string_view lead;
  if (st.st_size > 0) {
    char last = '\n';
    if (posix::retry_eintr([&] { return ::pread(fd.get(), &last, 1, st.st_size - 1); }) != 1) {
      fail_errno("cannot read context file " + path);
    }
    if (last != '\n') lead = "\n";
  }
  int error = posix::write_all(fd.get(), lead);
  if (error == 0) error = posix::write_all(fd.get(), text);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error != 0) {
    // Leave no half section behind; what was there before stays as it was.
    (void)posix::retry_eintr([&] { return ::ftruncate(fd.get(), st.st_size); });
    fail_errno("cannot write context file " + path, error);
  }
  if (file_created || dir_created) sync_dir(dir);
}

}  // namespace vesk
