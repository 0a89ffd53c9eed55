#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runner/extra_option.h"

namespace runner {

enum class OutputFormat { pretty, terse, json, junit };
enum class ColorChoice { automatic, always, never };

// What happens to disabled cases: reported as ignored, run alone, or run with the rest.
enum class DisabledCases { report, run_only, run_too };

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  DisabledCases disabled = DisabledCases::report;
  bool list = false;
  bool help = false;
  std::optional<std::size_t> test_threads;
  OutputFormat format = OutputFormat::pretty;
  ColorChoice color = ColorChoice::automatic;
  bool show_output = false;
  bool raw_output = false;  // what cases report goes to a terminal unescaped
  bool report_time = false;
  bool ensure_time = false;  // implies report_time
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;  // implies shuffle
  bool fail_fast = false;
  std::optional<std::string> logfile;
  std::optional<std::size_t> failure_text_limit;  // 0: no limit
  // The binary's own options as given (checked), by name.
  std::vector<std::pair<std::string_view, std::string>> extra_values;
};

struct OptionError {
  std::string message;
};

// The arguments after the program name; `extras` are the binary's own options.
std::variant<Options, OptionError> parse_options(std::span<const std::string_view> args,
                                                 std::span<const ExtraOption> extras = {});

// Each returns the value or, when the text is not one, the message to show.
std::variant<std::size_t, OptionError> parse_thread_count(std::string_view text);
std::variant<OutputFormat, OptionError> parse_format(std::string_view text);
std::variant<ColorChoice, OptionError> parse_color(std::string_view text);
// --help: the runner's options and then the binary's own, from the same
// tables the parser reads.
std::string usage_text(std::string_view program, std::span<const ExtraOption> extras = {});

}  // namespace runner
