// What every fuzz target shares: a property check that stops the run with a
// readable report, and the input cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzz {

// libFuzzer keeps the input that made the process abort as a crash artifact.
[[noreturn]] inline void violated(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s\n", property);
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) violated(property, detail);
}

// A directory of the target's own under /tmp, made once at start and removed
// at exit: LLVMFuzzerInitialize calls it. The path is never destroyed, so
// that it is still there when the exit handler removes the directory.
inline const std::filesystem::path& temp_dir(const char* name = nullptr) {
  static const std::filesystem::path* const dir = [name] {
    std::string pattern = "/tmp/file-drop-fuzz-" + std::string(name ? name : "target") + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(temp_dir(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *dir;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every byte `separator`: the fields of one structured input.
inline std::vector<std::string> split(std::string_view input, char separator = '\0') {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(input.substr(start));
      return pieces;
    }
    pieces.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
}

// Bytes shown with C-style escapes, for the report of a violation.
inline std::string shown(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace fuzz
