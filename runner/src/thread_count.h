#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "options.h"

namespace runner {

// How many cases run at once: --test-threads when given, else
// RUST_TEST_THREADS when set (a positive number, as libtest wants it), else
// every case that runs, at least 1 and at most `most`. Cases mostly wait on
// their children, so all of them can start at once; the number of CPUs would
// hold back the longest one.
std::variant<std::size_t, OptionError> choose_thread_count(
    std::optional<std::size_t> option, const std::optional<std::string>& variable,
    std::size_t runnable, std::size_t most);

}  // namespace runner
