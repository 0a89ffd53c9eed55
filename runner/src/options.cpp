#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace runner {
namespace {

// Options as written, before the ones that depend on each other are settled.
struct CommandLine {
  Options options;
  bool quiet = false;
  bool format_given = false;
  bool ignored = false;
  bool include_ignored = false;
};

using Apply = std::optional<OptionError> (*)(CommandLine&, std::string_view value);

struct OptionDefinition {
  std::string_view name;
  char short_name;  // '\0' when there is none
  bool takes_value;
  Apply apply;
};

template <typename T, typename Store>
std::optional<OptionError> store_parsed(std::variant<T, OptionError> parsed, Store store) {
  if (auto* error = std::get_if<OptionError>(&parsed)) return std::move(*error);
  store(std::get<T>(parsed));
  return std::nullopt;
}

std::optional<OptionError> apply_threads(CommandLine& line, std::string_view value) {
  return store_parsed(parse_thread_count(value),
                      [&](unsigned threads) { line.options.test_threads = threads; });
}

std::optional<OptionError> apply_format(CommandLine& line, std::string_view value) {
  return store_parsed(parse_format(value), [&](OutputFormat format) {
    line.options.format = format;
    line.format_given = true;
  });
}

std::optional<OptionError> apply_color(CommandLine& line, std::string_view value) {
  return store_parsed(parse_color(value), [&](ColorChoice color) { line.options.color = color; });
}

std::optional<OptionError> apply_skip(CommandLine& line, std::string_view value) {
  line.options.skips.emplace_back(value);
  return std::nullopt;
}

constexpr std::array kOptions = {
    OptionDefinition{"include-ignored", '\0', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.include_ignored = true;
                       return std::nullopt;
                     }},
    OptionDefinition{"ignored", '\0', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.ignored = true;
                       return std::nullopt;
                     }},
    OptionDefinition{"exact", '\0', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.options.exact = true;
                       return std::nullopt;
                     }},
    OptionDefinition{"list", '\0', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.options.list = true;
                       return std::nullopt;
                     }},
    OptionDefinition{"quiet", 'q', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.quiet = true;
                       return std::nullopt;
                     }},
    OptionDefinition{"help", 'h', false,
                     [](CommandLine& line, std::string_view) -> std::optional<OptionError> {
                       line.options.help = true;
                       return std::nullopt;
                     }},
    // Accepted so that habits carry over: cases print nothing, there is nothing to show.
    OptionDefinition{
        "nocapture", '\0', false,
        [](CommandLine&, std::string_view) -> std::optional<OptionError> { return std::nullopt; }},
    OptionDefinition{
        "show-output", '\0', false,
        [](CommandLine&, std::string_view) -> std::optional<OptionError> { return std::nullopt; }},
    OptionDefinition{"test-threads", '\0', true, apply_threads},
    OptionDefinition{"format", '\0', true, apply_format},
    OptionDefinition{"color", '\0', true, apply_color},
    OptionDefinition{"skip", '\0', true, apply_skip},
};

const OptionDefinition* find_long(std::string_view name) {
  const auto* found = std::ranges::find(kOptions, name, &OptionDefinition::name);
  return found == kOptions.end() ? nullptr : found;
}

const OptionDefinition* find_short(char name) {
  const auto* found = std::ranges::find(kOptions, name, &OptionDefinition::short_name);
  return found == kOptions.end() ? nullptr : found;
}

OptionError unrecognized(std::string_view written) {
  return {"Unrecognized option: '" + std::string(written) + "'"};
}

// Consumes args[at] (and its value when it takes one); returns how many were used.
std::variant<std::size_t, OptionError> apply_long(CommandLine& line,
                                                  std::span<const std::string_view> args,
                                                  std::size_t at) {
  const std::string_view body = args[at].substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  const OptionDefinition* option = find_long(name);
  if (option == nullptr) return unrecognized(name);
  if (equals != std::string_view::npos) {
    if (!option->takes_value) {
      return OptionError{"Option '" + std::string(name) + "' does not take an argument"};
    }
    if (auto error = option->apply(line, body.substr(equals + 1))) return std::move(*error);
    return std::size_t{1};
  }
  if (!option->takes_value) {
    if (auto error = option->apply(line, {})) return std::move(*error);
    return std::size_t{1};
  }
  if (at + 1 >= args.size()) {
    return OptionError{"Argument to option '" + std::string(name) + "' missing"};
  }
  if (auto error = option->apply(line, args[at + 1])) return std::move(*error);
  return std::size_t{2};
}

std::optional<OptionError> apply_short(CommandLine& line, std::string_view arg) {
  const OptionDefinition* option = arg.size() == 2 ? find_short(arg[1]) : nullptr;
  if (option == nullptr || option->takes_value) return unrecognized(arg.substr(1));
  return option->apply(line, {});
}

// Settles what depends on several options: the format -q stands for, and the disabled cases.
std::variant<Options, OptionError> settle(CommandLine line) {
  if (line.ignored && line.include_ignored) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (line.ignored) line.options.disabled = DisabledCases::run_only;
  if (line.include_ignored) line.options.disabled = DisabledCases::run_too;
  if (line.quiet && !line.format_given) line.options.format = OutputFormat::terse;
  return std::move(line.options);
}

}  // namespace

std::variant<unsigned, OptionError> parse_thread_count(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return OptionError{"argument for --test-threads must be a number > 0 (was " +
                       std::string(text) + ")"};
  }
  if (value == 0) return OptionError{"argument for --test-threads must not be 0"};
  return value;
}

std::variant<OutputFormat, OptionError> parse_format(std::string_view text) {
  if (text == "pretty") return OutputFormat::pretty;
  if (text == "terse") return OutputFormat::terse;
  if (text == "json") return OutputFormat::json;
  if (text == "junit") return OutputFormat::junit;
  return OptionError{"argument for --format must be pretty, terse, json or junit (was " +
                     std::string(text) + ")"};
}

std::variant<ColorChoice, OptionError> parse_color(std::string_view text) {
  if (text == "auto") return ColorChoice::automatic;
  if (text == "always") return ColorChoice::always;
  if (text == "never") return ColorChoice::never;
  return OptionError{"argument for --color must be auto, always, or never (was " +
                     std::string(text) + ")"};
}

std::variant<Options, OptionError> parse_options(std::span<const std::string_view> args) {
  CommandLine line;
  std::size_t at = 0;
  while (at < args.size()) {
    const std::string_view arg = args[at];
    if (arg == "--") {
      line.options.filters.insert(line.options.filters.end(), args.begin() + at + 1, args.end());
      break;
    }
    if (arg.starts_with("--")) {
      auto used = apply_long(line, args, at);
      if (auto* error = std::get_if<OptionError>(&used)) return std::move(*error);
      at += std::get<std::size_t>(used);
      continue;
    }
    if (arg.size() > 1 && arg.starts_with('-')) {
      if (auto error = apply_short(line, arg)) return std::move(*error);
    } else {
      line.options.filters.emplace_back(arg);
    }
    ++at;
  }
  return settle(std::move(line));
}

std::string usage_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n";
  text +=
      "Runs the cases whose names contain any FILTER (every case when none is given).\n"
      "\n"
      "Options:\n"
      "        --include-ignored\n"
      "                        Run disabled cases as well as the others\n"
      "        --ignored       Run only the disabled cases\n"
      "        --exact         Filters (and --skip) must match whole names\n"
      "        --skip FILTER   Leave out cases whose names contain FILTER (repeatable)\n"
      "        --list          List the selected cases instead of running them\n"
      "        --test-threads N\n"
      "                        Number of cases run at once (default: number of CPUs)\n"
      "    -q, --quiet         One character per case; same as --format terse\n"
      "        --format pretty|terse|json|junit\n"
      "                        pretty: one line per case; terse: one character per\n"
      "                        case; json: one event per line; junit: an XML report\n"
      "        --color auto|always|never\n"
      "                        auto: colour only when standard output is a terminal\n"
      "        --nocapture     Accepted and ignored (cases print nothing)\n"
      "        --show-output   Accepted and ignored (cases print nothing)\n"
      "    -h, --help          Show this text\n"
      "\n"
      "The process ends with status 0 when no case failed, 101 when one failed or\n"
      "the command line was wrong.\n";
  return text;
}

}  // namespace runner
