#include "platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "windows_text.h"

namespace vesk::platform {

void prepare_process() {
  // A program run by a test or a script must fail with an error, never wait on
  // a dialog box that nobody sees.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> arguments(int, char**) {
  // argv is in the ANSI code page, which cannot hold every character: the
  // command line is read again as UTF-16.
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(win::to_utf8(argv[i]));
  if (argv != nullptr) ::LocalFree(argv);
  return args;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::to_utf8(value);
    }
    value.resize(n);
  }
}

size_t absolute_path_length(const std::string& path) {
  const std::wstring wide = win::to_wide(path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path.size();
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(written < n ? written : 0);
  return win::to_utf8(full).size();
}

std::string system_error_text(int code) {
  return win::error_text(static_cast<DWORD>(code));
}

}  // namespace vesk::platform
