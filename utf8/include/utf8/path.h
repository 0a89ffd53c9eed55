#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths and their text, UTF-8 on every system. A std::filesystem::path made
// from a plain std::string reads it in the system's narrow encoding, which on
// Windows is the ANSI code page, not UTF-8; through char8_t the text is
// always read as UTF-8 (and on POSIX kept byte for byte, valid or not).
namespace utf8 {

inline std::filesystem::path to_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string of_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace utf8
