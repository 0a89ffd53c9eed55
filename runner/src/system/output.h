#pragma once

#include <string>
#include <string_view>

// OutputHandle, as the system being built for spells it.
#include "runner/native_output_handle.h"

// Writing the report: to standard output, and to the log file.
namespace runner::system {

// An error code of the system's kind (errno, or GetLastError()); 0 is none.
using ErrorCode = int;

// The system's text for the error, as shown after a colon.
std::string error_text(ErrorCode error);

// The error a report written to a missing standard output counts as.
ErrorCode missing_output_error() noexcept;

// The process's standard output, not owned.
OutputHandle standard_output() noexcept;

// Writes every byte, retrying short and interrupted writes: 0, else why not.
ErrorCode write_all(OutputHandle target, std::string_view bytes) noexcept;

// A file created or truncated for writing, not inherited by children; owns its handle.
class OutputFile {
 public:
  explicit OutputFile(const std::string& utf8_path) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool valid() const noexcept { return handle_ != kNoOutputHandle; }
  // Why it could not be opened, when it is not valid.
  ErrorCode open_error() const noexcept { return open_error_; }
  OutputHandle handle() const noexcept { return handle_; }

 private:
  OutputHandle handle_ = kNoOutputHandle;
  ErrorCode open_error_ = 0;
};

}  // namespace runner::system
