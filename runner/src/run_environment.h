#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formatter.h"
#include "options.h"
#include "runner/case_report.h"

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

// --keep-sandbox, else FILE_DROP_KEEP_SANDBOX (so that it works through CTest),
// else none. Throws SettingError.
KeepSandbox keep_sandbox(const Options& options, const Environment& environment);

// RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL in milliseconds, else 500,1000; the
// cases are integration tests in libtest's terms. Throws SettingError.
TimeThreshold time_threshold(const Environment& environment);

// --shuffle-seed, else RUST_TEST_SHUFFLE_SEED; with --shuffle or
// RUST_TEST_SHUFFLE alone a random one; nothing when the order stays by name.
// Throws SettingError.
std::optional<std::uint64_t> shuffle_seed(const Options& options, const Environment& environment);

}  // namespace runner
