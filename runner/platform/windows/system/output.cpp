#include "system/output.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "win32/text.h"

namespace runner::system {

std::string error_text(ErrorCode error) {
  const std::string message = win32::system_message(static_cast<DWORD>(error));
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}

ErrorCode missing_output_error() noexcept {
  return ERROR_INVALID_HANDLE;
}

OutputHandle standard_output() noexcept {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

ErrorCode write_all(OutputHandle target, std::string_view bytes) noexcept {
  // WriteFile takes a DWORD; a console also refuses very large writes.
  constexpr std::size_t kMostAtOnce = 1 << 20;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kMostAtOnce));
    DWORD written = 0;
    if (::WriteFile(target, bytes.data(), size, &written, nullptr) == 0) {
      return static_cast<ErrorCode>(::GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;  // would loop for ever
    bytes.remove_prefix(written);
  }
  return 0;
}

OutputFile::OutputFile(const std::string& utf8_path) noexcept {
  // Not inheritable (no security attributes), so no child holds the log open;
  // others may read it while the run writes.
  const HANDLE opened =
      ::CreateFileW(win32::to_wide(utf8_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    open_error_ = static_cast<ErrorCode>(::GetLastError());
    return;
  }
  handle_ = opened;
}

OutputFile::~OutputFile() {
  if (valid()) ::CloseHandle(handle_);
}

}  // namespace runner::system
