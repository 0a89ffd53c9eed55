/*
 * Implements the POSIX file calls on raw descriptors, returning each failure as an OsError instead
 * of throwing. Reads share one path: the file is opened with kReadFlags, directly or beneath a
 * root descriptor through open_beneath, then read_regular checks its kind on that descriptor and
 * reads it whole, while open_failure renames an open refused for a link. entry_exists and
 * reach_below use lstat, so a link is seen rather than followed.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/open_beneath.h"
#include "posix/unique_fd.h"

namespace fixtures::platform {
namespace {

// O_NONBLOCK keeps an open of a FIFO from waiting for a writer; O_NOFOLLOW makes a link at the
// last component fail the open with ELOOP.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// What a non-regular entry is, for the error that refuses to read it.
std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Reads only a regular file. A directory keeps the error a read of it gives.
std::variant<std::string, OsError> read_regular(int fd, const std::filesystem::path& file) {
  // The kind is tested on the descriptor already open, so the entry checked is the entry read.
  struct stat status {};
  if (::fstat(fd, &status) != 0) return OsError::from_last_error("read file", file);
  // A read-only open of a directory succeeds, so the EISDIR a read would give is set here.
  if (S_ISDIR(status.st_mode)) return OsError{EISDIR, "read file", file.string()};
  if (!S_ISREG(status.st_mode)) {
    return OsError{EINVAL, "read file (" + std::string(kind_of(status.st_mode)) + ")",
                   file.string()};
  }
  std::string bytes;
  if (const int error = posix::read_all(fd, bytes)) {
    return OsError{error, "read file", file.string()};
  }
  return bytes;
}

// An open that refused a link names it as such.
OsError open_failure(int error, const std::filesystem::path& file) {
  // With kReadFlags, ELOOP means the final component was a link.
  if (error == ELOOP) return OsError{ELOOP, "read file (a symbolic link)", file.string()};
  return OsError{error, "read file", file.string()};
}

}  // namespace

std::optional<OsError> create_dir_all(const std::filesystem::path& dir) {
  std::error_code error;
  // An existing directory leaves error clear; the error_code overload never throws.
  std::filesystem::create_directories(dir, error);
  if (error) return OsError{error.value(), "create directory", dir.string()};
  return std::nullopt;
}

std::optional<OsError> write_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_TRUNC empties an existing file first, so no old bytes outlive a shorter write.
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  if (!fd.valid()) return OsError::from_last_error("write file", file);
  if (const int error = posix::write_all(fd.get(), bytes)) {
    return OsError{error, "write file", file.string()};
  }
  return std::nullopt;
}

std::optional<OsError> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                      std::string_view bytes, bool executable) {
  const std::string file_name(name);
  const std::filesystem::path file = dir / file_name;
  // O_NOFOLLOW refuses dir when it is itself a link; the file is then created relative to this
  // descriptor.
  const posix::UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return OsError::from_last_error("write file", file);
  // O_CREAT with O_EXCL fails with EEXIST on any entry of that name, a dangling link included, so
  // nothing is replaced.
  const posix::UniqueFd fd(posix::retry_eintr([&] {
    return ::openat(dir_fd.get(), file_name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  }));
  if (!fd.valid()) return OsError::from_last_error("write file", file);
  if (const int error = posix::write_all(fd.get(), bytes)) {
    return OsError{error, "write file", file.string()};
  }
  return std::nullopt;
}

std::variant<std::string, OsError> read_regular_file(const std::filesystem::path& file) {
  const posix::UniqueFd fd(posix::retry_eintr([&] { return ::open(file.c_str(), kReadFlags); }));
  if (!fd.valid()) return open_failure(errno, file);
  return read_regular(fd.get(), file);
}

std::variant<std::string, OsError> read_regular_file_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& file) {
  const posix::UniqueFd base(
      posix::retry_eintr([&] { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!base.valid()) return OsError::from_last_error("read file", file);
  // Purely textual: root /r and file /r/a/b give a/b.
  const std::filesystem::path relative = file.lexically_relative(root);
  const posix::UniqueFd fd(posix::open_beneath(base.get(), relative.c_str(), kReadFlags));
  if (!fd.valid()) return open_failure(errno, file);
  return read_regular(fd.get(), file);
}

int not_text_error() noexcept {
  return EILSEQ;
}

std::variant<bool, OsError> entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  // lstat does not follow a link, so a link whose target is gone still counts.
  if (::lstat(path.c_str(), &status) == 0) return true;
  // ENOTDIR: a component on the way is not a directory, so nothing can be there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return OsError::from_last_error("look up", path);
}

std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir) noexcept {
  std::vector<std::filesystem::path> entries;
  DIR* stream = ::opendir(dir.c_str());  // glibc opens it close-on-exec
  if (stream == nullptr) return entries;
  // Building a path may throw bad_alloc; catching it keeps the function noexcept and still closes
  // the stream.
  try {
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back(dir / name);
    }
  } catch (...) {
    entries.clear();  // out of memory: as if it could not be listed
  }
  ::closedir(stream);
  return entries;
}

// Every component below root must be a directory and the file itself not a
// link: the tool controls them all.
Reach reach_below(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_relative(root);
  std::filesystem::path at = root;
  // For root /r and file /r/a/b this lstats /r/a, then /r/a/b; a link at /r/a gives through_link
  // before b is tried, and any lstat failure, such as ENOTDIR under a plain file, gives absent.
  for (const std::filesystem::path& component : relative) {
    at /= component;
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0) return Reach::absent;
    if (S_ISLNK(status.st_mode)) return Reach::through_link;
  }
  return Reach::reachable;
}

std::filesystem::path system_temp_dir() {
  // Reading the environment is safe beside other threads; only changing it is not.
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::filesystem::path dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  // If no absolute form can be made, the path is returned as given.
  return error ? dir : absolute;
}

std::variant<std::filesystem::path, OsError> make_unique_dir(const std::filesystem::path& parent,
                                                             std::string_view prefix) {
  // mkdtemp replaces the six trailing X's and creates the directory itself, failing rather than
  // reusing an existing name.
  const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  std::string name = pattern;  // mkdtemp fills in the X's, even when it fails
  if (::mkdtemp(name.data()) == nullptr) {
    // The error names pattern, since name may hold a half-filled guess.
    return OsError::from_last_error("create temporary directory", pattern);
  }
  return std::filesystem::path(name);
}

}  // namespace fixtures::platform
