/*
 * Whole-file helpers over raw descriptors: each opens with O_CLOEXEC, retries EINTR and reports
 * failure by a false or empty result instead of throwing.
 */
#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "posix/eintr.h"
#include "posix/unique_fd.h"

namespace fault_harness {

namespace {

// Loops because write may accept fewer bytes than asked; any error stops with false, possibly
// after part was written.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        posix::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// An empty file yields an empty string, which differs from nullopt, the result when open or a read
// fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const posix::UniqueFd fd(
      posix::retry_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return std::nullopt;
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = posix::retry_eintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

// Truncates on open, so a failed write can leave the file shorter than bytes.
bool write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }));
  return fd.get() >= 0 && write_all(fd.get(), bytes);
}

// O_APPEND puts the write at the current end; only one write is made, and anything short of the
// full count counts as failure.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  const posix::UniqueFd fd(posix::retry_eintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }));
  if (fd.get() < 0) return false;
  const ssize_t written =
      posix::retry_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
  return written == static_cast<ssize_t>(bytes.size());
}

// A listing error ends the loop quietly and whatever was gathered is returned; sorting gives the
// same order on every run.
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

}  // namespace fault_harness
