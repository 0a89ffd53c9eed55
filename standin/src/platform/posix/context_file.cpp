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
namespace {

// What the context file holds now; empty when there is none yet.
std::string read_context(const std::string& path) {
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd) {
    if (errno == ENOENT) return {};
    fail_errno("cannot open context file " + path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_errno("cannot examine context file " + path);
  if (!S_ISREG(st.st_mode)) throw Failure("context file " + path + " is not a regular file");
  std::string content;
  if (const int error = posix::read_all(fd.get(), content); error != 0) {
    fail_errno("cannot read context file " + path, error);
  }
  return content;
}

// Removes the half-made copy unless it was put in place.
class TempFile {
 public:
  TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!placed_) (void)::unlinkat(dir_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void placed() { placed_ = true; }

 private:
  int dir_;
  std::string name_;
  bool placed_ = false;
};

}  // namespace

void append_context(const std::string& store, std::string_view agent, std::string_view text) {
  const std::string dir = tracked_dir(store);
  make_dirs(dir, /*durable=*/true);
  const std::string name = std::string(agent) + ".md";
  const std::string path = dir + "/" + name;

  const posix::UniqueFd dir_fd(posix::retry_eintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir_fd) fail_errno("cannot open directory " + dir);
  // Runs append one at a time: each copy starts from the file the last one left.
  if (posix::retry_eintr([&] { return ::flock(dir_fd.get(), LOCK_EX); }) != 0) {
    fail_errno("cannot lock directory " + dir);
  }

  std::string content = read_context(path);
  // A section header must start a line, also after earlier text without a line end.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content.append(text);

  // Agent names never start with '.', so this never names another agent's file.
  TempFile copy(dir_fd.get(), "." + name + "." + std::to_string(::getpid()) + ".new");
  {
    posix::UniqueFd fd(posix::retry_eintr([&] {
      return ::openat(dir_fd.get(), copy.name().c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!fd) fail_errno("cannot write context file " + path);
    int error = posix::write_all(fd.get(), content);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0 && ::close(fd.release()) != 0) error = errno;
    if (error != 0) fail_errno("cannot write context file " + path, error);
  }
  if (::renameat(dir_fd.get(), copy.name().c_str(), dir_fd.get(), name.c_str()) != 0) {
    fail_errno("cannot write context file " + path);
  }
  copy.placed();
  if (::fsync(dir_fd.get()) != 0) fail_errno("cannot sync directory " + dir);
}

}  // namespace vesk
