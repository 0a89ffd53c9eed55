#include "platform/stderr_note.h"

#include <windows.h>

#include <string>

#include "utf8/terminal.h"
#include "win32/text.h"

namespace fixtures {

void tell_stderr(std::string_view line) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  static const bool to_console = ::GetConsoleMode(handle, &mode) != 0;
  try {
    if (to_console) {
      // A console takes UTF-16 whatever its code page; escapes keep what the
      // tool chose from taking it over.
      const std::wstring wide = win32::to_wide(utf8::terminal_safe(line));
      DWORD wrote = 0;
      ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
      return;
    }
    // One write, so that lines of cases ending at once do not interleave.
    DWORD wrote = 0;
    ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  } catch (...) {
    // Out of memory while reporting: the line is lost.
  }
}

}  // namespace fixtures
