#include "test_support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace test_support {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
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
  const ssize_t written =
      posix::retry_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
  return written == static_cast<ssize_t>(bytes.size());
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace test_support
