#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The next piece of text at `at`: a whole valid UTF-8 sequence, or the longest
// prefix of an invalid one (its maximal subpart), which a lossy decoder
// replaces with one U+FFFD.
struct Piece {
  std::size_t size;
  bool valid;
};

namespace detail {

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

inline constexpr ByteRange kContinuation{0x80, 0xBF};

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

}  // namespace detail

// `at` must be inside text.
constexpr Piece next_piece(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  const detail::LeadRule rule = detail::rule_for(lead);
  if (rule.trailing == 0) return {1, false};
  for (std::size_t i = 1; i <= rule.trailing; ++i) {
    const detail::ByteRange range = i == 1 ? rule.first : detail::kContinuation;
    if (at + i >= text.size() || !detail::in(range, static_cast<unsigned char>(text[at + i]))) {
      return {i, false};
    }
  }
  return {rule.trailing + 1, true};
}

constexpr bool is_valid(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    const Piece piece = next_piece(bytes, at);
    if (!piece.valid) return false;
    at += piece.size;
  }
  return true;
}

// Each maximal invalid subsequence becomes one U+FFFD.
inline std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Piece piece = next_piece(bytes, at);
    if (piece.valid) {
      text.append(bytes.substr(at, piece.size));
    } else {
      text.append(kReplacementCharacter);
    }
    at += piece.size;
  }
  return text;
}

}  // namespace utf8
