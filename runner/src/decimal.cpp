/*
 * Formats doubles without exponents. fixed_decimal uses snprintf with set places; shortest_decimal
 * uses to_chars in fixed form and falls back to nine places when that fails.
 */
#include "decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace runner {

std::string fixed_decimal(double value, int places) {
  std::array<char, 64> buffer{};
  const int size = std::snprintf(buffer.data(), buffer.size(), "%.*f", places, value);
  if (size < 0) return "0";
  // Output longer than the buffer is cut to the 63 characters written.
  return std::string(buffer.data(),
                     std::min<std::size_t>(static_cast<std::size_t>(size), buffer.size() - 1));
}

std::string shortest_decimal(double value) {
  // Durations stay far below 1e300, whose fixed form would not fit.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) return fixed_decimal(value, 9);
  return std::string(buffer.data(), end);
}

}  // namespace runner
