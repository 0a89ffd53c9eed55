#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Every ESC in what the runner wrote starts one of its own colour codes, so
// nothing a tool printed can steer the terminal.
inline bool only_colour_escapes(const std::string& out) {
  for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
    const std::string_view rest = std::string_view(out).substr(at);
    if (!rest.starts_with("\x1b[31m") && !rest.starts_with("\x1b[32m") &&
        !rest.starts_with("\x1b[33m") && !rest.starts_with("\x1b[0m")) {
      return false;
    }
  }
  return true;
}

}  // namespace test_support
