#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
  std::optional<unsigned> test_threads;
  OutputFormat format = OutputFormat::pretty;
  ColorChoice color = ColorChoice::automatic;
};

struct OptionError {
  std::string message;
};

// The arguments after the program name.
std::variant<Options, OptionError> parse_options(std::span<const std::string_view> args);

// Each returns the value or, when the text is not one, the message to show.
std::variant<unsigned, OptionError> parse_thread_count(std::string_view text);
std::variant<OutputFormat, OptionError> parse_format(std::string_view text);
std::variant<ColorChoice, OptionError> parse_color(std::string_view text);

std::string usage_text(std::string_view program);

}  // namespace runner
