/*
 * Parses JSON text into a JsonValue by recursive descent, where a one-character peek chooses the
 * branch and the parser keeps only the text and a cursor at_. parse_json runs document(), which
 * accepts nothing but whitespace after the value, and turns any ParseError into its message as the
 * variant's string alternative. Strings are checked strictly: raw control characters, unknown
 * escapes, unpaired surrogates and malformed or overlong UTF-8 are rejected, and the text built
 * holds UTF-8. Objects reject duplicate keys, and numbers are checked against the JSON grammar
 * before strtod converts them.
 */
#include "json_value.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace runner_test {
namespace {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard UTF-8 encoding; for example 0xE9 is below 0x800 and becomes 0xC3 0xA9. Callers keep
// code at or below 0x10FFFF.
void append_code_point(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parse_value();
    skip_space();
    if (at_ != text_.size()) throw ParseError("trailing text at " + std::to_string(at_));
    return value;
  }

 private:
  // Yields '\0' past the end, which no branch matches, so a value missing at the end reaches
  // parse_number and fails as "digit expected".
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  unsigned char byte() {
    if (at_ >= text_.size()) throw ParseError("unexpected end");
    return static_cast<unsigned char>(text_[at_++]);
  }
  void expect(char wanted) {
    if (byte() != static_cast<unsigned char>(wanted)) {
      throw ParseError(std::string("expected '") + wanted + "' before " + std::to_string(at_));
    }
  }
  void skip_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  void literal(std::string_view word) {
    // substr clamps at the end, so a truncated "tru" compares unequal and throws.
    if (text_.substr(at_, word.size()) != word) throw ParseError("bad literal");
    at_ += word.size();
  }

  // Any other first character falls to parse_number, so a stray character is reported as a missing
  // digit.
  JsonValue parse_value() {
    skip_space();
    switch (peek()) {
      case '{':
        return {std::make_shared<JsonValue::Object>(parse_object())};
      case '[':
        return {std::make_shared<JsonValue::Array>(parse_array())};
      case '"':
        return {parse_string()};
      case 't':
        literal("true");
        return {true};
      case 'f':
        literal("false");
        return {false};
      case 'n':
        literal("null");
        return {nullptr};
      default:
        return {parse_number()};
    }
  }

  JsonValue::Object parse_object() {
    JsonValue::Object object;
    expect('{');
    skip_space();
    // The comma operator steps past '}' and then returns. A trailing comma such as {"a":1,} fails
    // because parse_string then expects '"'.
    if (peek() == '}') return ++at_, object;
    while (true) {
      skip_space();
      std::string key = parse_string();
      skip_space();
      expect(':');
      // emplace reports false for a key already present, so a repeated key is an error rather than
      // last-wins.
      if (!object.emplace(std::move(key), parse_value()).second) throw ParseError("duplicate key");
      skip_space();
      if (peek() == '}') return ++at_, object;
      expect(',');
    }
  }

  JsonValue::Array parse_array() {
    JsonValue::Array array;
    expect('[');
    skip_space();
    if (peek() == ']') return ++at_, array;
    while (true) {
      array.push_back(parse_value());
      skip_space();
      if (peek() == ']') return ++at_, array;
      expect(',');
    }
  }

  // A leading '0' is consumed alone, so "012" stops after 0 and document reports trailing text; a
  // leading '+' is rejected. The validated slice is copied into a std::string because strtod needs
  // a terminated string: "-1.5e3" gives -1500.
  double parse_number() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else {
      digits();
    }
    if (peek() == '.') ++at_, digits();
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      digits();
    }
    return std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
  }

  void digits() {
    if (peek() < '0' || peek() > '9') throw ParseError("digit expected at " + std::to_string(at_));
    while (peek() >= '0' && peek() <= '9') ++at_;
  }

  // Upper-case A–F are shifted by 32 to lower case before the lookup, so "00E9" and "00e9" both
  // give 0xE9.
  unsigned long hex4() {
    unsigned long code = 0;
    for (int i = 0; i < 4; ++i) {
      const char digit = static_cast<char>(byte());
      const std::size_t value =
          std::string_view("0123456789abcdef")
              .find(static_cast<char>(digit >= 'A' && digit <= 'F' ? digit + 32 : digit));
      if (value == std::string_view::npos) throw ParseError("bad \\u escape");
      code = code * 16 + value;
    }
    return code;
  }

  unsigned long escaped_code_point() {
    const unsigned long code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) throw ParseError("lone low surrogate");
    if (code < 0xD800 || code > 0xDBFF) return code;
    expect('\\');
    expect('u');
    const unsigned long low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) throw ParseError("lone high surrogate");
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }

  void escape(std::string& out) {
    const char kind = static_cast<char>(byte());
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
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
        append_code_point(out, escaped_code_point());
        return;
      default:
        throw ParseError("bad escape");
    }
  }

  // One UTF-8 sequence, decoded and checked for overlong forms, surrogates and range.
  void utf8_sequence(std::string& out, unsigned char lead) {
    // Lead bytes 0xC0, 0xC1 and 0xF5 upward are refused outright; the lead's payload bits then
    // take six bits from each continuation byte.
    int trailing = 0;
    unsigned long code = 0;
    if (lead >= 0xF0 && lead <= 0xF4)
      trailing = 3, code = lead & 0x07;
    else if (lead >= 0xE0 && lead <= 0xEF)
      trailing = 2, code = lead & 0x0F;
    else if (lead >= 0xC2 && lead <= 0xDF)
      trailing = 1, code = lead & 0x1F;
    else
      throw ParseError("invalid UTF-8 lead byte");
    for (int i = 0; i < trailing; ++i) {
      const unsigned char next = byte();
      if ((next & 0xC0) != 0x80) throw ParseError("invalid UTF-8 continuation");
      code = (code << 6) | (next & 0x3F);
    }
    // Catches overlong forms the lead check lets through, for example E0 80 80 decodes to 0, below
    // 0x800, and also surrogates encoded directly.
    const unsigned long minimum = trailing == 1 ? 0x80 : trailing == 2 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      throw ParseError("invalid UTF-8 code point");
    }
    append_code_point(out, code);
  }

  std::string parse_string() {
    expect('"');
    std::string out;
    while (true) {
      const unsigned char next = byte();
      if (next == '"') return out;
      // Bytes below 0x20 must arrive escaped, so a raw newline inside a string is an error.
      if (next < 0x20) throw ParseError("raw control character in a string");
      if (next == '\\') {
        escape(out);
      } else if (next < 0x80) {
        out += static_cast<char>(next);
      } else {
        utf8_sequence(out, next);
      }
    }
  }

  // Only a view of the input is held, so the parser must not outlive the text; parse_string builds
  // its own std::string for each string it returns.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::variant<JsonValue, std::string> parse_json(std::string_view text) {
  try {
    return Parser(text).document();
  } catch (const ParseError& error) {
    return std::string(error.what());
  }
}

}  // namespace runner_test
