#include "system/process_start.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <initializer_list>

namespace runner::system {
namespace {

bool is_missing(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// A standard handle the process was started without goes to NUL, for the
// system's handle and the C runtime's stream alike: writing the report, or a
// case writing to std::cerr, then never meets a missing handle. Inheritable,
// as standard handles are meant to be. Returns whether it was missing.
bool open_on_null(DWORD which, std::FILE* stream, const char* mode) {
  if (!is_missing(::GetStdHandle(which))) return false;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
  // The runtime's stream was never connected either.
  if (_fileno(stream) < 0) {
    [[maybe_unused]] std::FILE* reopened = std::freopen("NUL", mode, stream);
  }
  return true;
}

}  // namespace

StartState prepare_process() {
  StartState state;
  open_on_null(STD_INPUT_HANDLE, stdin, "r");
  state.output_was_missing = open_on_null(STD_OUTPUT_HANDLE, stdout, "w");
  open_on_null(STD_ERROR_HANDLE, stderr, "w");
  // The report and what cases print are UTF-8 with "\n" line ends, byte for
  // byte: the runtime's text mode would make every "\n" a "\r\n".
  for (std::FILE* stream : {stdout, stderr}) {
    if (const int fd = _fileno(stream); fd >= 0) _setmode(fd, _O_BINARY);
  }
  return state;
}

}  // namespace runner::system
