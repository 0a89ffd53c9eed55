#pragma once

#include <cstddef>
#include <string_view>

namespace runner {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The next piece of text at `at`: a whole valid UTF-8 sequence, or the longest
// prefix of an invalid one, which a lossy decoder replaces with one U+FFFD.
struct Utf8Piece {
  std::size_t size;
  bool valid;
};

Utf8Piece next_utf8_piece(std::string_view text, std::size_t at) noexcept;

}  // namespace runner
