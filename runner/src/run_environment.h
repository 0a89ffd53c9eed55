#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "case_report_internal.h"
#include "formatter.h"
#include "options.h"

// What a run takes from its environment where the command line leaves it
// open, with libtest's variable names and error texts.
namespace runner {

// The value of an environment variable, nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, read only.
std::optional<std::string> process_environment(std::string_view name);

// A setting the environment got wrong: said as the command line's errors are.
struct SettingError {
  std::string message;
};

// libtest colours through terminfo: no colour for a terminal that has none
// (TERM unset, empty or "dumb").
bool terminal_has_color(const Environment& environment);

// The binary's own options as given on the command line, and for those left
// out, the values of their variables (checked; an empty one counts as unset).
// Throws SettingError.
OptionValues extra_values(const Options& options, std::span<const ExtraOption> extras,
                          const Environment& environment);

// RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL in milliseconds, else 500,1000; the
// cases are integration tests in libtest's terms. Throws SettingError.
TimeThreshold time_threshold(const Environment& environment);

// --shuffle-seed, else RUST_TEST_SHUFFLE_SEED; with --shuffle or
// RUST_TEST_SHUFFLE alone a random one; nothing when the order stays by name.
// Throws SettingError.
std::optional<std::uint64_t> shuffle_seed(const Options& options, const Environment& environment);

}  // namespace runner
