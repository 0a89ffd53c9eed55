/*
 * POSIX form of the output primitives: errors are errno values, standard output is descriptor 1,
 * and writes go through posix::write_all. OutputFile truncates or creates the log with
 * close-on-exec.
 */
#include "system/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/io.h"

namespace runner::system {

std::string error_text(ErrorCode error) {
  return std::strerror(error);
}

ErrorCode missing_output_error() noexcept {
  return EBADF;
}

OutputHandle standard_output() noexcept {
  return STDOUT_FILENO;
}

ErrorCode write_all(OutputHandle target, std::string_view bytes) noexcept {
  return posix::write_all(target, bytes);
}

OutputFile::OutputFile(const std::string& utf8_path) noexcept
    : handle_(::open(utf8_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  if (handle_ < 0) {
    // errno is kept at once, and the handle is set to kNoOutputHandle rather than left at -1.
    open_error_ = errno;
    handle_ = kNoOutputHandle;
  }
}

OutputFile::~OutputFile() {
  if (valid()) ::close(handle_);
}

}  // namespace runner::system
