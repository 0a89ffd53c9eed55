/*
 * Escapes text for XML by walking it one UTF-8 piece at a time. Invalid pieces and the two
 * noncharacters become U+FFFD, single bytes go through entity or control-character handling, and
 * valid multibyte sequences are copied unchanged.
 */
#include "xml_text.h"

#include "utf8/utf8.h"

namespace runner {
namespace {

void append_escaped_byte(std::string& out, char byte) {
  switch (byte) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '"':
      out += "&quot;";
      return;
    case '\'':
      out += "&apos;";
      return;
    // Line breaks and tabs are written as references because XML attribute-value normalization
    // would otherwise turn them into spaces.
    case '\n':
      out += "&#10;";
      return;
    case '\r':
      out += "&#13;";
      return;
    case '\t':
      out += "&#9;";
      return;
    default:
      break;
  }
  // Any other C0 control is forbidden in XML 1.0 even as a character reference, so it becomes
  // U+FFFD.
  if (static_cast<unsigned char>(byte) < 0x20) {
    out += utf8::kReplacementCharacter;
  } else {
    out += byte;
  }
}

// U+FFFE and U+FFFF are valid UTF-8 but not XML 1.0 characters.
bool is_noncharacter(std::string_view sequence) {
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Piece piece = utf8::next_piece(text, at);
    const std::string_view sequence = text.substr(at, piece.size);
    if (!piece.valid || is_noncharacter(sequence)) {
      out += utf8::kReplacementCharacter;
    } else if (piece.size == 1) {
      append_escaped_byte(out, text[at]);
    } else {
      out += sequence;
    }
    at += piece.size;
  }
  return out;
}

}  // namespace runner
