/*
 * Picks how many cases run at once from the command-line option, then RUST_TEST_THREADS, then the
 * runnable count clamped between 1 and `most`.
 */
#include "thread_count.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace runner {

std::variant<std::size_t, OptionError> choose_thread_count(
    std::optional<std::size_t> option, const std::optional<std::string>& variable,
    std::size_t runnable, std::size_t most) {
  if (option) return *option;
  if (variable) {
    const auto parsed = parse_unsigned(*variable);
    const auto* count = std::get_if<std::uint64_t>(&parsed);
    if (count == nullptr || *count == 0) {
      return OptionError{"RUST_TEST_THREADS is `" + *variable + "`, should be a positive integer."};
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(*count, std::numeric_limits<std::size_t>::max()));
  }
  // Taking max(most, 1) keeps the range non-empty even when `most` is 0; for example, runnable 0
  // with most 32 gives 1, and runnable 50 gives 32.
  return std::clamp<std::size_t>(runnable, 1, std::max<std::size_t>(most, 1));
}

}  // namespace runner
