/*
 * Writes text to standard output or standard error on Windows, repeating each write until every
 * byte is out. out reports a failure through errno: a closed pipe becomes EPIPE and any other
 * error becomes EIO. err ignores failures.
 */
#include "console.h"

#include <windows.h>

#include <cerrno>

namespace vesk {
namespace {

// Writes all of text; the system error when a write fails.
DWORD write_all(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!text.empty()) {
    // Each WriteFile call is capped at 1 GiB because its byte count is a DWORD.
    const DWORD chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) return ::GetLastError();
    text.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool out(std::string_view text) {
  const DWORD error = write_all(STD_OUTPUT_HANDLE, text);
  if (error == ERROR_SUCCESS) return true;
  errno = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? EPIPE : EIO;
  return false;
}

void err(std::string_view text) {
  (void)write_all(STD_ERROR_HANDLE, text);
}

}  // namespace vesk
