#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace fixtures {

OsError OsError::from_last_error(std::string_view operation, const std::filesystem::path& path) {
  const int code = errno;
  return OsError{code, std::string(operation), path.string()};
}

OsError OsError::from_last_error(std::string_view operation, const std::string& path) {
  const int code = errno;
  return OsError{code, std::string(operation), path};
}

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace fixtures
