#pragma once

#include <string>
#include <string_view>

#include "utf8/hex.h"
#include "utf8/utf8.h"

// One JSON string rule for every report and record the project writes.
namespace utf8 {

namespace json_detail {

inline void append_escaped_byte(std::string& out, char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      break;
  }
  const auto code = static_cast<unsigned char>(byte);
  if (code >= 0x20) {
    out += byte;
    return;
  }
  out += "\\u00";
  out += kHexDigits[code >> 4];
  out += kHexDigits[code & 0xF];
}

}  // namespace json_detail

// `text` as a JSON string literal, quotes included. Invalid UTF-8 becomes
// U+FFFD, so that the result is always valid JSON whatever bytes came in.
inline std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = next_piece(text, at);
    if (!piece.valid) {
      out += kReplacementCharacter;
    } else if (piece.size == 1) {
      json_detail::append_escaped_byte(out, text[at]);
    } else {
      out += text.substr(at, piece.size);
    }
    at += piece.size;
  }
  out += '"';
  return out;
}

}  // namespace utf8
