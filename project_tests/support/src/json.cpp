/*
 * Parses JSON text into JsonValue trees with a recursive-descent Parser that walks a string_view
 * with one byte offset, at_. parse_json builds a Parser and document() reads one value, then
 * allows only white space after it. Every error throws JsonError naming the offset reached.
 * Strings come out as checked UTF-8 with escapes resolved, numbers keep their source text until
 * JsonValue::number() converts it, and objects keep member order, reject duplicate names and are
 * searched linearly.
 */
#include "test_support/json.h"

#include <cstdint>
#include <cstdlib>

namespace test_support {

namespace {

// Encodes a code point in one to four bytes without range checks, so callers pass only values
// already checked; for example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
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

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parse_value();
    skip_space();
    // So "1 2" or "{} x" fails rather than returning the first value.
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

  // The next byte after white space, not taken.
  char peek() {
    skip_space();
    if (at_ >= text_.size()) error("unexpected end");
    return text_[at_];
  }

  // The next byte as it is, taken.
  unsigned char take() {
    if (at_ >= text_.size()) error("unexpected end");
    return static_cast<unsigned char>(text_[at_++]);
  }

  bool next_is_digit() const {
    return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';
  }

  // Unlike peek(), take_if, take_word and next_is_digit skip no white space, since they work
  // inside a token.
  bool take_if(char wanted) {
    if (at_ >= text_.size() || text_[at_] != wanted) return false;
    ++at_;
    return true;
  }

  void expect(char wanted) {
    if (peek() != wanted) error(std::string("expected '") + wanted + "'");
    ++at_;
  }

  bool take_word(std::string_view word) {
    // substr clamps its count at the end of the text, so a short remainder just fails to match.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  JsonValue parse_value() {
    // Dispatches on the first byte after white space; any byte that starts no structure or literal
    // falls through to parse_number, which reports "expected a digit".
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
      // Checked once the colon is read and before the value is parsed; the scan makes building an
      // object quadratic in its member count.
      for (const JsonMember& member : object) {
        if (member.name == name) error("duplicate member");
      }
      object.push_back({std::move(name), parse_value()});
      // A trailing comma, as in {"a":1,}, ends at "expected a member name" on the next pass.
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
    // For [1,] the parse_value after the comma reaches parse_number on ']' and fails with
    // "expected a digit".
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

  void digits() {
    if (!next_is_digit()) error("expected a digit");
    while (next_is_digit()) ++at_;
  }

  // Follows the JSON grammar: an optional minus, a lone 0 or a non-empty digit run, then an
  // optional fraction and exponent that each need a digit; "01" reads as 0, leaving "1" as
  // trailing characters, and the text such as "-1.5e+3" is kept verbatim.
  JsonNumber parse_number() {
    const std::size_t start = at_;
    take_if('-');
    if (!take_if('0')) digits();
    if (take_if('.')) digits();
    if (take_if('e') || take_if('E')) {
      if (!take_if('+')) take_if('-');
      digits();
    }
    return {std::string(text_.substr(start, at_ - start))};
  }

  // Reads exactly four raw bytes, most significant first: "00e9" gives 0xE9.
  std::uint32_t hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = take();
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

  std::uint32_t unicode_escape() {
    const std::uint32_t first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) error("lone low surrogate");
    if (first < 0xD800 || first > 0xDBFF) return first;
    // The pair's backslash and u must follow at once, with no white space.
    if (!take_word("\\u")) error("high surrogate without its pair");
    const std::uint32_t second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) error("high surrogate without its pair");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  void escape(std::string& out) {
    switch (const char escaped = static_cast<char>(take())) {
      case '"':
      case '\\':
      case '/':
        out += escaped;
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        append_utf8(out, unicode_escape());
        return;
      default:
        error("unknown escape");
    }
  }

  // One multi-byte UTF-8 sequence, checked for overlong forms, surrogates and range.
  void utf8_sequence(std::string& out, unsigned char lead) {
    int trailing = 0;
    std::uint32_t code = 0;
    // Leads 0xC0 and 0xC1 always make overlong forms and 0xF5 and up exceed U+10FFFF, so neither
    // range is accepted; a continuation byte as lead is rejected too.
    if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      code = lead & 0x07;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      code = lead & 0x1F;
    } else {
      error("invalid UTF-8 lead byte");
    }
    for (int i = 0; i < trailing; ++i) {
      const unsigned char next = take();
      if ((next & 0xC0) != 0x80) error("invalid UTF-8 continuation");
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to
    // 0x110000; all fail, and an accepted sequence re-encodes to the same bytes.
    const std::uint32_t minimum = trailing == 1 ? 0x80 : trailing == 2 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      error("invalid UTF-8 code point");
    }
    append_utf8(out, code);
  }

  std::string parse_string() {
    expect('"');
    std::string out;
    for (;;) {
      // Tested before take() so an open string reports this rather than "unexpected end".
      if (at_ >= text_.size()) error("unterminated string");
      const unsigned char c = take();
      if (c == '"') return out;
      // Bytes below 0x20 must be escaped; 0x7F passes as an ordinary byte.
      if (c < 0x20) error("raw control character in a string");
      if (c == '\\') {
        escape(out);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        utf8_sequence(out, c);
      }
    }
  }

  // Only a view: the parsed text must outlive the Parser, which parse_json ensures by using it
  // within the call.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

double JsonValue::number() const {
  // std::get throws std::bad_variant_access when the value is not a number.
  return std::strtod(std::get<JsonNumber>(value).text.c_str(), nullptr);
}

// Returns the first member with that name, else throws std::out_of_range.
const JsonValue& JsonValue::at(std::string_view name) const {
  for (const JsonMember& member : object()) {
    if (member.name == name) return member.value;
  }
  throw std::out_of_range("no member " + std::string(name));
}

bool JsonValue::has(std::string_view name) const {
  for (const JsonMember& member : object()) {
    if (member.name == name) return true;
  }
  return false;
}

// Unlike at(), never throws: null means not an object, no such member, or a member that is not a
// string.
const std::string* JsonValue::string_member(std::string_view name) const {
  const auto* object = std::get_if<JsonObject>(&value);
  if (object == nullptr) return nullptr;
  for (const JsonMember& member : *object) {
    if (member.name == name) return std::get_if<std::string>(&member.value.value);
  }
  return nullptr;
}

JsonValue parse_json(std::string_view text) {
  return Parser(text).document();
}

}  // namespace test_support
