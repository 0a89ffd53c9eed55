/*
 * Turns the calling thread's last Windows error into an OsError, with the operation and the path
 * as UTF-8 text, and turns a code back into the system's message for it.
 */
#include "platform/os_error.h"

#include <windows.h>

#include "win32/text.h"

namespace fixtures {

OsError OsError::from_last_error(std::string_view operation, const std::filesystem::path& path) {
  const DWORD code = ::GetLastError();
  return OsError{static_cast<int>(code), std::string(operation), win32::to_utf8(path.native())};
}

OsError OsError::from_last_error(std::string_view operation, const std::string& path) {
  const DWORD code = ::GetLastError();
  return OsError{static_cast<int>(code), std::string(operation), path};
}

std::string system_message(int code) {
  return win32::system_message(static_cast<DWORD>(code));
}

}  // namespace fixtures
