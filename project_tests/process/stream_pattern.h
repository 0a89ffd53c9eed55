#pragma once

#include <cstddef>
#include <string>

// Bytes that differ per stream and position, so that a lost, doubled or
// swapped chunk shows.
inline std::string stream_pattern(std::size_t size, unsigned stream) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i / 4096 * 31 + i * 7 + stream * 101) % 251);
  }
  return bytes;
}

// The period of the pattern an endless writer repeats.
inline constexpr std::size_t kFloodPeriod = std::size_t{1} << 20;
