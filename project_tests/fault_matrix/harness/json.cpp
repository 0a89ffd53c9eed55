/*
 * Parses one JSON text by recursive descent over a string_view with a single offset at_, producing
 * JsonValue trees that own their strings. parse_value dispatches on the first non-space character
 * to the object, array and string parsers, which recurse back into it, and every error throws
 * JsonError naming the offset. Numbers are checked against the JSON grammar but kept as text, and
 * string escapes, surrogate pairs included, are decoded to UTF-8.
 */
#include "json.h"

#include <cstdint>

namespace fault_harness {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only white space may follow the value, so "1 2" fails with trailing characters.
  JsonValue document() {
    JsonValue value = parse_value();
    skip_space();
    if (at_ < text_.size()) error("trailing characters");
    return value;
  }

 private:
  [[noreturn]] void error(const std::string& what) const {
    throw JsonError(what + " at offset " + std::to_string(at_));
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Throws at end of text, so callers that peek before indexing never read past the end.
  char peek() {
    skip_space();
    if (at_ >= text_.size()) error("unexpected end");
    return text_[at_];
  }

  void expect(char wanted) {
    if (peek() != wanted) error(std::string("expected '") + wanted + "'");
    ++at_;
  }

  // Skips no white space, so at_ must already sit on the word; a prefix match means "nullx" takes
  // null and leaves x for the caller to reject.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Any character that starts no object, array, string or literal goes to parse_number, so stray
  // text reports expected a digit.
  JsonValue parse_value() {
    switch (peek()) {
      case '{':
        return {parse_object()};
      case '[':
        return {parse_array()};
      case '"':
        return {parse_string()};
      default:
        break;
    }
    if (take_word("null")) return {nullptr};
    if (take_word("true")) return {true};
    if (take_word("false")) return {false};
    return {parse_number()};
  }

  JsonObject parse_object() {
    expect('{');
    JsonObject object;
    if (peek() == '}') {
      ++at_;
      return object;
    }
    for (;;) {
      if (peek() != '"') error("expected a member name");
      std::string name = parse_string();
      expect(':');
      // Duplicate names are rejected by a linear scan of the members so far, which keeps names
      // unique for string_member.
      for (const JsonMember& member : object) {
        if (member.name == name) error("duplicate member");
      }
      object.push_back({std::move(name), parse_value()});
      if (peek() == '}') {
        ++at_;
        return object;
      }
      expect(',');
    }
  }

  JsonArray parse_array() {
    expect('[');
    JsonArray array;
    if (peek() == ']') {
      ++at_;
      return array;
    }
    for (;;) {
      array.push_back(parse_value());
      if (peek() == ']') {
        ++at_;
        return array;
      }
      expect(',');
    }
  }

  // Follows the JSON grammar: optional minus, then a lone 0 or a digit run, so "01" stops after
  // the 0 and fails later; a fraction or an exponent each needs at least one digit. For "-0.5e+3"
  // the whole text is kept. The first index is in range because parse_value peeked a character.
  JsonNumber parse_number() {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == first) error("expected a digit");
    };
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else {
      digits();
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      digits();
    }
    return {std::string(text_.substr(start, at_ - start))};
  }

  // Reads exactly four hex digits of either case; "00e9" gives 0xE9.
  std::uint32_t hex4() {
    if (at_ + 4 > text_.size()) error("short \\u escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        error("bad hex digit");
      }
    }
    return value;
  }

  // For U+00E9 the two bytes are 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9. Codes stay at
  // or below 0x10FFFF, since one escape or one surrogate pair bounds them.
  static void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code < 0x80) {
      out += byte(code);
    } else if (code < 0x800) {
      out += byte(0xC0 | (code >> 6));
      out += byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += byte(0xE0 | (code >> 12));
      out += byte(0x80 | ((code >> 6) & 0x3F));
      out += byte(0x80 | (code & 0x3F));
    } else {
      out += byte(0xF0 | (code >> 18));
      out += byte(0x80 | ((code >> 12) & 0x3F));
      out += byte(0x80 | ((code >> 6) & 0x3F));
      out += byte(0x80 | (code & 0x3F));
    }
  }

  std::uint32_t unicode_escape() {
    const std::uint32_t first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) error("lone low surrogate");
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (!take_word("\\u")) error("high surrogate without its pair");
    const std::uint32_t second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) error("high surrogate without its pair");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  std::string parse_string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) error("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      // Bytes at or above 0x80 pass through unchecked, so non-ASCII text is copied byte for byte.
      if (static_cast<unsigned char>(c) < 0x20) error("raw control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) error("unterminated escape");
      switch (const char escaped = text_[at_++]) {
        case '"':
        case '\\':
        case '/':
          out += escaped;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          append_utf8(out, unicode_escape());
          break;
        default:
          error("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Returns the first member with that name; the pointer stays valid only while this value lives.
const std::string* JsonValue::string_member(std::string_view name) const {
  const auto* object = std::get_if<JsonObject>(&value);
  if (object == nullptr) return nullptr;
  for (const JsonMember& member : *object) {
    if (member.name == name) return std::get_if<std::string>(&member.value.value);
  }
  return nullptr;
}

// The result owns all its strings, so text need only outlive this call.
JsonValue parse_json(std::string_view text) {
  return Parser(text).document();
}

}  // namespace fault_harness
