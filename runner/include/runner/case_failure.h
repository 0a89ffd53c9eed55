#pragma once

#include <exception>
#include <string>

namespace runner {

// Thrown by an assertion or a set-up step to stop a case; carries the finished
// failure text, which the runner reports byte for byte.
class CaseFailure : public std::exception {
 public:
  explicit CaseFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace runner
