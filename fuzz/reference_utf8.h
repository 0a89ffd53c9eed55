// A lossy UTF-8 decoder written apart from the project's own, from code point
// arithmetic rather than byte ranges: each maximal subpart of an ill-formed
// sequence (the longest prefix of a well-formed sequence, or else one byte)
// becomes one U+FFFD. The targets compare the project's decoding with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

inline bool is_trail(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes of a well-formed sequence start at `at`, and whether the
// sequence is complete; 0 bytes when even the lead cannot start one.
struct Prefix {
  std::size_t bytes;
  bool complete;
};

inline Prefix well_formed_prefix(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned value = 0;
  if (lead < 0x80) return {1, true};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {i, false};
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_trail(byte)) return {i, false};
    value = (value << 6) | (byte & 0x3F);
    // After the first trailing byte the high bits of the code point are known:
    // rule out overlong forms, surrogates and values past U+10FFFF there.
    if (i == 1) {
      const unsigned shift = 6 * static_cast<unsigned>(length - 2);
      const unsigned low = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      const unsigned high = length == 2 ? 0x7FF : length == 3 ? 0xFFFF : 0x10FFFF;
      const unsigned least = value << shift;
      const unsigned most = least | ((1u << shift) - 1);
      if (most < low || least > high) return {0, false};
      if (length == 3 && least >= 0xD800 && most <= 0xDFFF) return {0, false};
    }
  }
  return {length, true};
}

inline std::string reference_decode_lossy(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const Prefix prefix = well_formed_prefix(bytes, at);
    if (prefix.complete) {
      text.append(bytes.substr(at, prefix.bytes));
      at += prefix.bytes;
    } else {
      text += "\xEF\xBF\xBD";
      at += prefix.bytes == 0 ? 1 : prefix.bytes;
    }
  }
  return text;
}

inline bool reference_is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Prefix prefix = well_formed_prefix(bytes, at);
    if (!prefix.complete) return false;
    at += prefix.bytes;
  }
  return true;
}

}  // namespace fuzz
