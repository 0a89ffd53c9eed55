#pragma once

// The platform errors the suite's texts name, as POSIX gives them.
#include <cerrno>
#include <cstring>
#include <string>

namespace fault_matrix {

inline constexpr int kNotUtf8Error = EILSEQ;
inline constexpr int kReadDirectoryError = EISDIR;

inline std::string system_error_text(int code) {
  return std::strerror(code);
}

// A child ended at the time limit has no exit code.
inline constexpr const char* kCodeAtTimeLimit = "None";

}  // namespace fault_matrix
