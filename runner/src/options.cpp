#include "options.h"

#include <algorithm>
#include <array>
#include <limits>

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
  std::string_view name;  // empty for a short-only option
  char short_name;        // '\0' when there is none
  bool takes_value;
  bool repeatable;
  Apply apply;

  // How errors name the option, as getopts does.
  std::string shown() const {
    return name.empty() ? std::string(1, short_name) : std::string(name);
  }
};

template <typename T, typename Store>
std::optional<OptionError> store_parsed(std::variant<T, OptionError> parsed, Store store) {
  if (auto* error = std::get_if<OptionError>(&parsed)) return std::move(*error);
  store(std::get<T>(parsed));
  return std::nullopt;
}

// A flag: sets one member of the command line.
template <auto Member>
std::optional<OptionError> set_flag(CommandLine& line, std::string_view) {
  line.*Member = true;
  return std::nullopt;
}

template <auto Member>
std::optional<OptionError> set_option_flag(CommandLine& line, std::string_view) {
  line.options.*Member = true;
  return std::nullopt;
}

std::optional<OptionError> ignore_flag(CommandLine&, std::string_view) {
  return std::nullopt;
}

std::optional<OptionError> apply_threads(CommandLine& line, std::string_view value) {
  return store_parsed(parse_thread_count(value),
                      [&](std::size_t threads) { line.options.test_threads = threads; });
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

// JSON, JUnit and every option below are accepted with or without it.
std::optional<OptionError> apply_unstable(CommandLine&, std::string_view value) {
  if (value == "unstable-options") return std::nullopt;
  return OptionError{"Unrecognized option to `Z`"};
}

std::optional<OptionError> apply_shuffle_seed(CommandLine& line, std::string_view value) {
  const auto parsed = parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{"argument for --shuffle-seed must be a number (error: " + *error + ")"};
  }
  line.options.shuffle_seed = std::get<std::uint64_t>(parsed);
  return std::nullopt;
}

std::optional<OptionError> apply_logfile(CommandLine& line, std::string_view value) {
  line.options.logfile.emplace(value);
  return std::nullopt;
}

std::optional<OptionError> apply_keep_sandbox(CommandLine& line, std::string_view value) {
  line.options.keep_sandbox = parse_keep_sandbox(value);
  if (line.options.keep_sandbox) return std::nullopt;
  return OptionError{"argument for --keep-sandbox must be failed, all or none (was " +
                     std::string(value) + ")"};
}

std::optional<OptionError> apply_leak_timeout(CommandLine& line, std::string_view value) {
  const auto parsed = parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{
        "argument for --leak-timeout must be a number of milliseconds (error: " + *error + ")"};
  }
  // Longer than any run could wait; keeps the later time arithmetic clear of overflow.
  constexpr std::uint64_t kLongest = 24ULL * 3600 * 1000;
  const std::uint64_t ms = std::min(std::get<std::uint64_t>(parsed), kLongest);
  line.options.leak_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  return std::nullopt;
}

std::optional<OptionError> apply_text_limit(CommandLine& line, std::string_view value) {
  const auto parsed = parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{
        "argument for --failure-text-limit must be a number of bytes (error: " + *error + ")"};
  }
  const std::uint64_t limit = std::get<std::uint64_t>(parsed);
  line.options.failure_text_limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  return std::nullopt;
}

constexpr std::array kOptions = {
    OptionDefinition{"include-ignored", '\0', false, false,
                     set_flag<&CommandLine::include_ignored>},
    OptionDefinition{"ignored", '\0', false, false, set_flag<&CommandLine::ignored>},
    OptionDefinition{"exact", '\0', false, false, set_option_flag<&Options::exact>},
    OptionDefinition{"list", '\0', false, false, set_option_flag<&Options::list>},
    OptionDefinition{"quiet", 'q', false, false, set_flag<&CommandLine::quiet>},
    OptionDefinition{"help", 'h', false, false, set_option_flag<&Options::help>},
    // Accepted so that habits carry over: cases print nothing, there is nothing to capture.
    OptionDefinition{"nocapture", '\0', false, false, ignore_flag},
    OptionDefinition{"no-capture", '\0', false, false, ignore_flag},
    OptionDefinition{"show-output", '\0', false, false, set_option_flag<&Options::show_output>},
    OptionDefinition{"raw-output", '\0', false, false, set_option_flag<&Options::raw_output>},
    OptionDefinition{"test-threads", '\0', true, false, apply_threads},
    OptionDefinition{"format", '\0', true, false, apply_format},
    OptionDefinition{"color", '\0', true, false, apply_color},
    OptionDefinition{"skip", '\0', true, true, apply_skip},
    OptionDefinition{"", 'Z', true, false, apply_unstable},
    OptionDefinition{"report-time", '\0', false, false, set_option_flag<&Options::report_time>},
    OptionDefinition{"ensure-time", '\0', false, false, set_option_flag<&Options::ensure_time>},
    OptionDefinition{"shuffle", '\0', false, false, set_option_flag<&Options::shuffle>},
    OptionDefinition{"shuffle-seed", '\0', true, false, apply_shuffle_seed},
    OptionDefinition{"fail-fast", '\0', false, false, set_option_flag<&Options::fail_fast>},
    OptionDefinition{"logfile", '\0', true, false, apply_logfile},
    OptionDefinition{"keep-sandbox", '\0', true, false, apply_keep_sandbox},
    OptionDefinition{"leak-timeout", '\0', true, false, apply_leak_timeout},
    OptionDefinition{"failure-text-limit", '\0', true, false, apply_text_limit},
};

const OptionDefinition* find_long(std::string_view name) {
  if (name.empty()) return nullptr;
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

// One option as written, with its value when it takes one.
struct Given {
  const OptionDefinition* option;
  std::string_view value;
};

// The first pass, as getopts makes it: every option is known, has its value and
// appears at most once, before any value is looked at.
class Tokens {
 public:
  explicit Tokens(std::span<const std::string_view> args) : args_(args) {}

  std::optional<OptionError> read(std::vector<Given>& given, std::vector<std::string>& filters) {
    while (at_ < args_.size()) {
      const std::string_view arg = args_[at_];
      if (arg == "--") {
        filters.insert(filters.end(), args_.begin() + at_ + 1, args_.end());
        break;
      }
      std::optional<OptionError> error;
      if (arg.starts_with("--")) {
        error = read_long(arg.substr(2), given);
      } else if (arg.size() > 1 && arg.starts_with('-')) {
        error = read_short(arg, given);
      } else {
        filters.emplace_back(arg);
        ++at_;
      }
      if (error) return error;
    }
    return check_repeats(given);
  }

 private:
  std::optional<OptionError> read_long(std::string_view body, std::vector<Given>& given) {
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const OptionDefinition* option = find_long(name);
    if (option == nullptr) return unrecognized(name);
    ++at_;
    if (equals != std::string_view::npos) {
      if (!option->takes_value) {
        return OptionError{"Option '" + std::string(name) + "' does not take an argument"};
      }
      given.push_back({option, body.substr(equals + 1)});
      return std::nullopt;
    }
    return take_value(*option, given);
  }

  std::optional<OptionError> read_short(std::string_view arg, std::vector<Given>& given) {
    const OptionDefinition* option = find_short(arg[1]);
    if (option != nullptr && option->takes_value && arg.size() > 2) {
      given.push_back({option, arg.substr(2)});  // -Zvalue
      ++at_;
      return std::nullopt;
    }
    if (option == nullptr || arg.size() != 2) return unrecognized(arg.substr(1));
    ++at_;
    return take_value(*option, given);
  }

  std::optional<OptionError> take_value(const OptionDefinition& option, std::vector<Given>& given) {
    if (!option.takes_value) {
      given.push_back({&option, {}});
      return std::nullopt;
    }
    if (at_ >= args_.size()) {
      return OptionError{"Argument to option '" + option.shown() + "' missing"};
    }
    given.push_back({&option, args_[at_++]});
    return std::nullopt;
  }

  static std::optional<OptionError> check_repeats(const std::vector<Given>& given) {
    for (std::size_t i = 0; i < given.size(); ++i) {
      const OptionDefinition* option = given[i].option;
      if (option->repeatable) continue;
      const auto earlier =
          std::ranges::count(given.begin(), given.begin() + i, option, &Given::option);
      if (earlier == 1) return OptionError{"Option '" + option->shown() + "' given more than once"};
    }
    return std::nullopt;
  }

  std::span<const std::string_view> args_;
  std::size_t at_ = 0;
};

// Settles what depends on several options: the format -q stands for, the
// disabled cases, and what the time and order options imply.
std::variant<Options, OptionError> settle(CommandLine line) {
  if (line.ignored && line.include_ignored) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (line.ignored) line.options.disabled = DisabledCases::run_only;
  if (line.include_ignored) line.options.disabled = DisabledCases::run_too;
  if (line.quiet && !line.format_given) line.options.format = OutputFormat::terse;
  if (line.options.ensure_time) line.options.report_time = true;
  if (line.options.shuffle_seed) line.options.shuffle = true;
  return std::move(line.options);
}

}  // namespace

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_large = true;
    value = value * 10 + digit;
  }
  if (too_large) return std::string("number too large to fit in target type");
  return value;
}

std::variant<std::size_t, OptionError> parse_thread_count(std::string_view text) {
  const auto parsed = parse_unsigned(text);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{"argument for --test-threads must be a number > 0 (error: " + *error + ")"};
  }
  const std::uint64_t value = std::get<std::uint64_t>(parsed);
  if (value == 0) return OptionError{"argument for --test-threads must not be 0"};
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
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

std::optional<KeepSandbox> parse_keep_sandbox(std::string_view text) {
  if (text == "none") return KeepSandbox::none;
  if (text == "failed") return KeepSandbox::failed;
  if (text == "all") return KeepSandbox::all;
  return std::nullopt;
}

std::variant<Options, OptionError> parse_options(std::span<const std::string_view> args) {
  CommandLine line;
  std::vector<Given> given;
  if (auto error = Tokens(args).read(given, line.options.filters)) return std::move(*error);
  for (const Given& option : given) {
    if (auto error = option.option->apply(line, option.value)) return std::move(*error);
  }
  return settle(std::move(line));
}

std::string usage_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n";
  text +=
      "Runs the cases whose names contain any FILTER (every case when none is given),\n"
      "in the order of their names.\n"
      "\n"
      "Options:\n"
      "        --include-ignored\n"
      "                        Run disabled cases as well as the others\n"
      "        --ignored       Run only the disabled cases\n"
      "        --exact         Filters (and --skip) must match whole names\n"
      "        --skip FILTER   Leave out cases whose names contain FILTER (repeatable)\n"
      "        --list          List the selected cases instead of running them\n"
      "        --test-threads N\n"
      "                        Number of cases run at once (default: RUST_TEST_THREADS,\n"
      "                        else every selected case at once, at most 32)\n"
      "    -q, --quiet         One character per case; same as --format terse\n"
      "        --format pretty|terse|json|junit\n"
      "                        pretty: one line per case; terse: one character per\n"
      "                        case; json: one event per line; junit: an XML report\n"
      "        --color auto|always|never\n"
      "                        auto: colour only when standard output is a terminal;\n"
      "                        never when TERM is unset or dumb\n"
      "        --show-output   List the passed cases in a successes section\n"
      "        --raw-output    Show what cases report (failure texts, the tool's\n"
      "                        output) on a terminal as it is, control characters\n"
      "                        included (see below)\n"
      "        --report-time   Show each case's duration (pretty: ok <0.123s>; terse\n"
      "                        shows none, as in libtest); thresholds from\n"
      "                        RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL in milliseconds\n"
      "                        (default 500,1000) colour it\n"
      "        --ensure-time   As --report-time, and fail a case that reaches its\n"
      "                        critical time\n"
      "        --shuffle       Run the cases in random order (the seed is shown)\n"
      "        --shuffle-seed SEED\n"
      "                        Run the cases in the order SEED gives\n"
      "        --fail-fast     Start no new case after the first failure\n"
      "        --logfile PATH  Also write one line per case to PATH\n"
      "        --keep-sandbox failed|all|none\n"
      "                        Keep the sandboxes of failed (or all) cases (default:\n"
      "                        FILE_DROP_KEEP_SANDBOX, else none)\n"
      "        --leak-timeout MS\n"
      "                        How long a run waits for output held open by a process\n"
      "                        its child left behind (default 100)\n"
      "        --failure-text-limit BYTES\n"
      "                        Show at most BYTES of a failed case's text, its start\n"
      "                        and its end (default 65536; 0: no limit)\n"
      "        --nocapture, --no-capture\n"
      "                        Accepted and ignored (cases print nothing)\n"
      "    -Z unstable-options Accepted; every option here works without it\n"
      "    -h, --help          Show this text\n"
      "\n"
      "Unlike libtest, failed cases are shown sorted by name, not in the order they\n"
      "finished; json, junit and the options above need no -Z unstable-options; json\n"
      "always carries each case's exec_time; junit keeps ignored cases as <skipped>.\n"
      "\n"
      "On a terminal (pretty and terse, without --raw-output), control characters in\n"
      "what cases report other than line feed and tab, and bytes that are not UTF-8,\n"
      "show as \\xHH; C1 controls and the bidirectional marks, embeddings, overrides\n"
      "and isolates as \\x{HHHH}; a run of the text's own backslashes right before an\n"
      "x on screen is doubled, so an odd run before x ends in an escape. Output to a\n"
      "file or a pipe, json and junit are never changed.\n"
      "\n"
      "The process ends with status 0 when no case failed, 101 when one failed, the\n"
      "command line was wrong or the report could not be written.\n";
  return text;
}

}  // namespace runner
