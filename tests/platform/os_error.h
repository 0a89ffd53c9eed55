#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fixtures {

// A failed system call: the system's error code (an errno value here, a
// Windows error code on Windows), what was being done and to what.
struct OsError {
  int code = 0;
  std::string operation;  // e.g. "spawn", "create directory"
  std::string path;       // the program, file or directory it concerned

  // The calling thread's last system error is read before anything else, so
  // pass values that need no conversion (a conversion may allocate, and
  // allocation may change it).
  static OsError from_last_error(std::string_view operation, const std::filesystem::path& path);
  static OsError from_last_error(std::string_view operation, const std::string& path);
};

// The system's own message for an error code, without a trailing line break:
// "No such file or directory".
std::string system_message(int code);

}  // namespace fixtures
