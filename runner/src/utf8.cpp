#include "utf8.h"

namespace runner {
namespace {

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

constexpr ByteRange kContinuation{0x80, 0xBF};

// How many bytes follow a lead byte, and the range the first of them must be
// in (narrower after E0, ED, F0 and F4: no overlongs, surrogates or > U+10FFFF).
struct LeadRule {
  std::size_t trailing;
  ByteRange first;
};

constexpr LeadRule rule_for(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, kContinuation};
  if (lead == 0xE0) return {2, {0xA0, 0xBF}};
  if (lead == 0xED) return {2, {0x80, 0x9F}};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, kContinuation};
  if (lead == 0xF0) return {3, {0x90, 0xBF}};
  if (lead == 0xF4) return {3, {0x80, 0x8F}};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, kContinuation};
  return {0, kContinuation};
}

constexpr bool in(ByteRange range, unsigned char byte) noexcept {
  return byte >= range.low && byte <= range.high;
}

}  // namespace

Utf8Piece next_utf8_piece(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  const LeadRule rule = rule_for(lead);
  if (rule.trailing == 0) return {1, false};
  for (std::size_t i = 1; i <= rule.trailing; ++i) {
    const ByteRange range = i == 1 ? rule.first : kContinuation;
    if (at + i >= text.size() || !in(range, static_cast<unsigned char>(text[at + i]))) {
      return {i, false};
    }
  }
  return {rule.trailing + 1, true};
}

}  // namespace runner
