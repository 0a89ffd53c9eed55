#include "platform/stderr_note.h"

#include <windows.h>

#include <string>

#include "utf8/terminal.h"
#include "win32/text.h"

namespace fixtures {

void tell_stderr(std::string_view line) noexcept {
  const HANDLE target = ::GetStdHandle(STD_ERROR_HANDLE);
  if (target == nullptr || target == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  static const bool to_console = ::GetConsoleMode(target, &mode) != FALSE;
  try {
    if (to_console) {
      // A console shows UTF-16 whatever its code page; one call, one line.
      const std::wstring wide = win32::to_wide(utf8::terminal_safe(line));
      DWORD written = 0;
      ::WriteConsoleW(target, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    std::string_view rest = line;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!::WriteFile(target, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) {
        return;
      }
      rest.remove_prefix(written);
    }
  } catch (...) {
    // Out of memory while reporting: the line is lost.
  }
}

}  // namespace fixtures
