#pragma once

// The platform errors the suite's texts name, as Windows gives them.
#include <windows.h>

#include <string>

#include "win32/text.h"

namespace fault_matrix {

inline constexpr int kNotUtf8Error = ERROR_NO_UNICODE_TRANSLATION;
// Opening a directory to read it, without backup semantics.
inline constexpr int kReadDirectoryError = ERROR_ACCESS_DENIED;

inline std::string system_error_text(int code) {
  return win32::system_message(static_cast<DWORD>(code));
}

// A child ended at the time limit reports exit code 1.
inline constexpr const char* kCodeAtTimeLimit = "Some(1)";

}  // namespace fault_matrix
