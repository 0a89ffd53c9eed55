/*
 * Whole-file read, write and append helpers over POSIX descriptors. Each opens its file
 * close-on-exec and retries on EINTR, so a child spawned on another thread meanwhile cannot
 * inherit the descriptor. Failures come back as nothing or false rather than as exceptions.
 */
#include "test_support/files.h"

#include <fcntl.h>
#include <unistd.h>


#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace test_support {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
  // A file that cannot be opened reports nothing, and so does one whose read_all reports an error,
  // so a partly read file is never returned.
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  if (posix::read_all(fd.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

bool write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }));
  return fd.valid() && posix::write_all(fd.get(), bytes) == 0;
}

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }));
  if (!fd.valid()) return false;
  // This is one write call, unlike write_whole_file's write_all, so a short count is reported as
  // false and not continued.
  const ssize_t written =
      posix::retry_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace test_support
