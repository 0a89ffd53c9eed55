#include "terminal_text.h"

#include "utf8/utf8.h"

namespace runner {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char32_t code_point_of(std::string_view sequence) {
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
bool hidden_code_point(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool hidden_byte(unsigned char byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

// One piece of the text: a character or an invalid sequence.
struct Piece {
  std::string_view bytes;
  bool valid;    // a whole UTF-8 sequence
  bool escaped;  // shown as \x...
};

Piece piece_at(std::string_view text, std::size_t at) {
  const utf8::Piece piece = utf8::next_piece(text, at);
  const std::string_view bytes = text.substr(at, piece.size);
  if (!piece.valid) return {bytes, false, true};
  if (piece.size == 1) return {bytes, true, hidden_byte(static_cast<unsigned char>(bytes[0]))};
  return {bytes, true, hidden_code_point(code_point_of(bytes))};
}

// \xHH for each byte of a control character or an invalid sequence; \x{H...}
// for a character of several bytes.
void append_escape(std::string& out, Piece piece) {
  if (!piece.valid || piece.bytes.size() == 1) {
    for (const char c : piece.bytes) {
      const auto byte = static_cast<unsigned char>(c);
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    return;
  }
  const char32_t code = code_point_of(piece.bytes);
  int shift = 20;
  while (shift > 0 && (code >> shift) == 0) shift -= 4;
  out.append("\\x{");
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t backslashes = 0;  // the run of backslashes not yet written
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = piece_at(text, at);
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
      append_escape(out, piece);
    } else {
      out.append(piece.bytes);
    }
  }
  out.append(backslashes, '\\');
  return out;
}

}  // namespace runner
