/*
 * Each function takes an Environment callable, so process_environment or any other lookup can be
 * passed. A value given on the command line wins; otherwise the variable is read, and malformed
 * text throws SettingError with a message ready to show.
 */
#include "run_environment.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace runner {

std::optional<std::string> process_environment(std::string_view name) {
  // Nothing in the process sets variables, so reading them from any thread is safe.
  const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool terminal_has_color(const Environment& environment) {
  const std::optional<std::string> term = environment("TERM");
  return term && !term->empty() && *term != "dumb";
}

OptionValues extra_values(const Options& options, std::span<const ExtraOption> extras,
                          const Environment& environment) {
  // Command-line values come first; a variable is read only for an option that names one and was
  // not given.
  OptionValues values(options.extra_values.begin(), options.extra_values.end());
  for (const ExtraOption& extra : extras) {
    if (extra.environment.empty() ||
        std::ranges::find(values, extra.name, &OptionValue::first) != values.end()) {
      continue;
    }
    std::optional<std::string> text = environment(extra.environment);
    // An empty variable is skipped like an unset one; a set one must pass the option's check,
    // whose message is prefixed with the variable's name.
    if (!text || text->empty()) continue;
    if (std::optional<std::string> wrong = extra.check ? extra.check(*text) : std::nullopt) {
      throw SettingError{std::string(extra.environment) + " " + *wrong};
    }
    values.emplace_back(extra.name, std::move(*text));
  }
  return values;
}

TimeThreshold time_threshold(const Environment& environment) {
  constexpr std::string_view kName = "RUST_TEST_TIME_INTEGRATION";
  const std::optional<std::string> text = environment(kName);
  if (!text) return {};
  // Split at the first comma: "300,2000" gives warn 0.3 s and critical 2 s; no comma, a part that
  // is not a number, or warn above critical throws.
  const std::size_t comma = text->find(',');
  if (comma == std::string::npos) {
    throw SettingError{"Duration variable " + std::string(kName) +
                       " expected to have 2 numbers separated by comma, but got " + *text};
  }
  const auto milliseconds = [&](std::string_view part) {
    const auto parsed = parse_unsigned(part);
    if (const auto* value = std::get_if<std::uint64_t>(&parsed)) {
      return Seconds(static_cast<double>(*value) / 1000.0);
    }
    throw SettingError{"Duration value in variable " + std::string(kName) +
                       " is expected to be a number, but got " + std::string(part)};
  };
  const TimeThreshold threshold{milliseconds(std::string_view(*text).substr(0, comma)),
                                milliseconds(std::string_view(*text).substr(comma + 1))};
  if (threshold.warn > threshold.critical) {
    throw SettingError{"Test execution warn time should be less or equal to the critical time"};
  }
  return threshold;
}

std::optional<std::uint64_t> shuffle_seed(const Options& options, const Environment& environment) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (const auto text = environment("RUST_TEST_SHUFFLE_SEED")) {
    const auto parsed = parse_unsigned(*text);
    if (const auto* seed = std::get_if<std::uint64_t>(&parsed)) return *seed;
    throw SettingError{"RUST_TEST_SHUFFLE_SEED is `" + *text + "`, should be a number."};
  }
  // RUST_TEST_SHUFFLE counts whenever it is set, whatever its value, even empty.
  if (!options.shuffle && !environment("RUST_TEST_SHUFFLE")) return std::nullopt;
  std::random_device device;
  // Two draws combined into one 64-bit seed: the first shifted into the high half, the second
  // XORed in.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace runner
