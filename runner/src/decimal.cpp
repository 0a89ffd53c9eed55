#include "decimal.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace runner {

std::string fixed_decimal(double value, int places) {
  std::array<char, 64> buffer{};
  const int size = std::snprintf(buffer.data(), buffer.size(), "%.*f", places, value);
  if (size < 0) return "0";
  return std::string(buffer.data(),
                     std::min<std::size_t>(static_cast<std::size_t>(size), buffer.size() - 1));
}

}  // namespace runner
