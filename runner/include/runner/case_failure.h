#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace runner {

// Thrown by an assertion or a set-up step to stop a case; carries the finished
// failure text, which the runner reports byte for byte, and where in the
// source the failure was raised, which the runner shows beside the text.
class CaseFailure : public std::exception {
 public:
  explicit CaseFailure(std::string text,
                       std::source_location where = std::source_location::current())
      : text_(std::move(text)), where_(where) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string text_;
  std::source_location where_;
};

}  // namespace runner
