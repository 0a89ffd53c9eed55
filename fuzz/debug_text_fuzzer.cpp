// Lossy UTF-8 decoding and the debug form of failure texts.
//   - decoding equals a reference decoder's, and validity agrees with it;
//   - the debug form holds no raw control character and parses back, by its
//     own escapes, to exactly the decoded text;
//   - a debug list parses back to its items.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "fixtures/failure_text.h"
#include "reference_utf8.h"
#include "utf8/utf8.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_control(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  return byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// One debug-form text starting at `at` (its opening quote); moves `at` past
// its closing quote. Nothing when it does not read as one.
std::optional<std::string> parse_debug(std::string_view form, std::size_t& at) {
  if (at >= form.size() || form[at] != '"') return std::nullopt;
  std::string text;
  for (++at; at < form.size(); ++at) {
    const char c = form[at];
    if (c == '"') {
      ++at;
      return text;
    }
    if (is_control(form, at)) return std::nullopt;  // must have been escaped
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++at >= form.size()) return std::nullopt;
    switch (form[at]) {
      case '"':
        text += '"';
        continue;
      case '\\':
        text += '\\';
        continue;
      case 'n':
        text += '\n';
        continue;
      case 'r':
        text += '\r';
        continue;
      case 't':
        text += '\t';
        continue;
      case '0':
        text += '\0';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    if (++at >= form.size() || form[at] != '{') return std::nullopt;
    unsigned cp = 0;
    std::size_t digits = 0;
    for (++at; at < form.size() && form[at] != '}'; ++at, ++digits) {
      const int digit = hex_digit(form[at]);
      if (digit < 0 || digits == 2) return std::nullopt;
      cp = cp * 16 + static_cast<unsigned>(digit);
    }
    if (at >= form.size() || digits == 0) return std::nullopt;
    // Only controls are escaped this way: C0, DEL and C1.
    if (!(cp < 0x20 || (cp >= 0x7F && cp < 0xA0))) return std::nullopt;
    append_code_point(text, cp);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  const std::string decoded = fixtures::decode_lossy(bytes);
  const std::string expected = fuzz::reference_decode_lossy(bytes);
  fuzz::check(decoded == expected, "lossy decoding equals the reference decoder's",
              "input " + fuzz::shown(bytes) + "\ngot " + fuzz::shown(decoded) + "\nexpected " +
                  fuzz::shown(expected));
  fuzz::check(utf8::is_valid(bytes) == fuzz::reference_is_valid(bytes),
              "UTF-8 validity agrees with the reference", fuzz::shown(bytes));
  fuzz::check(fixtures::decode_lossy(decoded) == decoded, "decoded text decodes to itself");

  const std::string form = fixtures::debug_text(bytes);
  std::size_t at = 0;
  const std::optional<std::string> back = parse_debug(form, at);
  fuzz::check(back.has_value() && at == form.size(), "the debug form parses as one quoted text",
              "input " + fuzz::shown(bytes) + "\nform " + fuzz::shown(form));
  fuzz::check(*back == decoded, "the debug form parses back to the decoded text",
              "input " + fuzz::shown(bytes) + "\nform " + fuzz::shown(form) + "\nback " +
                  fuzz::shown(*back));

  // The same bytes cut at every '\n' as the items of a list.
  const std::vector<std::string> items = fuzz::split(bytes, '\n');
  const std::string list = fixtures::debug_list(items);
  std::vector<std::string> parsed;
  at = 0;
  bool well_formed = list.size() >= 2 && list.front() == '[' && list.back() == ']';
  for (at = 1; well_formed && at + 1 < list.size();) {
    if (!parsed.empty()) {
      well_formed = list.compare(at, 2, ", ") == 0;
      at += 2;
    }
    const std::optional<std::string> item = well_formed ? parse_debug(list, at) : std::nullopt;
    well_formed = item.has_value();
    if (item) parsed.push_back(*item);
  }
  fuzz::check(well_formed && at + 1 == list.size(), "the debug list parses", fuzz::shown(list));
  fuzz::check(parsed.size() == items.size(), "the debug list holds every item", fuzz::shown(list));
  for (std::size_t i = 0; i < items.size(); ++i) {
    fuzz::check(parsed[i] == fuzz::reference_decode_lossy(items[i]),
                "each list item parses back to its decoded text", fuzz::shown(list));
  }
  return 0;
}
