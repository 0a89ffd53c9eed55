#pragma once

#include <string>
#include <string_view>

#include "utf8/hex.h"
#include "utf8/utf8.h"

namespace utf8 {

namespace terminal_detail {

inline char32_t code_point_of(std::string_view sequence) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  switch (sequence.size()) {
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// C1 controls, and the invisible characters that change the order in which a
// terminal shows the rest of a line.
inline bool hidden_code_point(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

inline bool hidden_byte(unsigned char byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

// One piece of the text: a character or an invalid sequence.
struct Shown {
  std::string_view bytes;
  bool valid;    // a whole UTF-8 sequence
  bool escaped;  // shown as \x...
};

inline Shown piece_at(std::string_view text, std::size_t at) {
  const Piece piece = next_piece(text, at);
  const std::string_view bytes = text.substr(at, piece.size);
  if (!piece.valid) return {bytes, false, true};
  if (piece.size == 1) return {bytes, true, hidden_byte(static_cast<unsigned char>(bytes[0]))};
  return {bytes, true, hidden_code_point(code_point_of(bytes))};
}

// \xHH for each byte of a control character or an invalid sequence; \x{H...}
// for a character of several bytes.
inline void append_escape(std::string& out, Shown piece) {
  if (!piece.valid || piece.bytes.size() == 1) {
    for (const char c : piece.bytes) {
      const auto byte = static_cast<unsigned char>(c);
      out.append("\\x").push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0xF]);
    }
    return;
  }
  const char32_t code = code_point_of(piece.bytes);
  int shift = 20;
  while (shift > 0 && (code >> shift) == 0) shift -= 4;
  out.append("\\x{");
  for (; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace terminal_detail

// `text` as it may go to a terminal: nothing in it can move the cursor, clear
// the screen, set the title or the clipboard, or reorder a line. Line feeds
// and tabs stay; every other control character and every byte that is not
// UTF-8 shows as \xHH; C1 controls and the bidirectional marks, embeddings,
// overrides and isolates show as \x{HHHH}. So that an escape is never
// confused with the same characters in the text, a run of backslashes that
// stands right before an `x` on screen is doubled: on screen, an odd run
// before `x` ends in an escape, an even run is the text's own backslashes.
// Debug forms in failure texts (\u{1b}, \\, \") stay as they are.
inline std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t backslashes = 0;  // the run of backslashes not yet written
  for (std::size_t at = 0; at < text.size();) {
    const terminal_detail::Shown piece = terminal_detail::piece_at(text, at);
    at += piece.bytes.size();
    if (piece.bytes == "\\") {
      ++backslashes;
      continue;
    }
    // The run goes out doubled when an `x` follows it on screen.
    const bool before_x = piece.escaped || piece.bytes == "x";
    out.append(before_x ? 2 * backslashes : backslashes, '\\');
    backslashes = 0;
    if (piece.escaped) {
      terminal_detail::append_escape(out, piece);
    } else {
      out.append(piece.bytes);
    }
  }
  out.append(backslashes, '\\');
  return out;
}

}  // namespace utf8
