/*
 * Turns the runner's arguments into Options in two passes. Tokens first matches every argument
 * against the known definitions (the fixed table plus the binary's extra options), pairs each
 * option with its value, collects filters and rejects unknown, malformed or repeated options
 * before any value is interpreted. Then each given option's apply function, or an extra option's
 * check, reads its value into a CommandLine, and settle resolves the options that depend on each
 * other. usage_text renders the same definitions as the --help text, so the parser and the help
 * come from one table.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "exit_status.h"

namespace runner {
namespace {

// Options as written, before the ones that depend on each other are settled.
struct CommandLine {
  // Filled in directly by most options; the flags below only have meaning together and settle
  // folds them into options.
  Options options;
  bool quiet = false;
  // Lets an explicit --format win over -q whatever order they are written in.
  bool format_given = false;
  bool ignored = false;
  bool include_ignored = false;
};

using Apply = std::optional<OptionError> (*)(CommandLine&, std::string_view value);

// One option: how it is written, what it does, and what --help says of it.
struct OptionDefinition {
  std::string_view name;        // empty for a short-only option
  char short_name;              // '\0' when there is none
  std::string_view value_name;  // empty for a flag
  bool repeatable;
  Apply apply;  // null for one of the binary's own options
  std::string_view help;
  std::string_view alias = {};  // a second long name (--nocapture, --no-capture)
  // Set only for definitions built from an ExtraOption. parse_options sends those to the extra's
  // check instead of apply, and usage_text compares the pointer to find where the binary's own
  // options begin.
  const ExtraOption* extra = nullptr;

  // An option takes a value exactly when it has a value_name, so the placeholder shown in --help
  // also decides how the parser reads it.
  bool takes_value() const noexcept { return !value_name.empty(); }
  bool named(std::string_view written) const noexcept {
    // The empty check keeps a short-only option, whose name and alias are empty, from matching
    // "--=x", whose written name is empty.
    return !written.empty() && (written == name || written == alias);
  }
  // How errors name the option, as getopts does.
  std::string shown() const {
    // For example, -Z has no long name, so errors call it 'Z', while --format is shown as
    // 'format'.
    return name.empty() ? std::string(1, short_name) : std::string(name);
  }
};

// Unpacks a parser's result: an error is handed back unchanged; otherwise `store` receives the
// parsed value and no error is returned.
template <typename T, typename Store>
std::optional<OptionError> store_parsed(std::variant<T, OptionError> parsed, Store store) {
  if (auto* error = std::get_if<OptionError>(&parsed)) return std::move(*error);
  store(std::get<T>(parsed));
  return std::nullopt;
}

// A flag: sets one member of the command line.
template <auto Member>
std::optional<OptionError> set_flag(CommandLine& line, std::string_view) {
  // Member is a pointer to a bool of CommandLine, so each flag gets its own instance, and each
  // fits the Apply function-pointer type.
  line.*Member = true;
  return std::nullopt;
}

template <auto Member>
std::optional<OptionError> set_option_flag(CommandLine& line, std::string_view) {
  // As set_flag, for a bool inside options.
  line.options.*Member = true;
  return std::nullopt;
}

// Used for --nocapture, which is marked repeatable, so it may appear any number of times with no
// effect.
std::optional<OptionError> ignore_flag(CommandLine&, std::string_view) {
  return std::nullopt;
}

std::optional<OptionError> apply_threads(CommandLine& line, std::string_view value) {
  // parse_thread_count rejects 0 and non-numbers, so test_threads is only ever set to a positive
  // count.
  return store_parsed(parse_thread_count(value),
                      [&](std::size_t threads) { line.options.test_threads = threads; });
}

std::optional<OptionError> apply_format(CommandLine& line, std::string_view value) {
  return store_parsed(parse_format(value), [&](OutputFormat format) {
    line.options.format = format;
    // Recorded so that settle lets this choice override -q.
    line.format_given = true;
  });
}

std::optional<OptionError> apply_color(CommandLine& line, std::string_view value) {
  return store_parsed(parse_color(value), [&](ColorChoice color) { line.options.color = color; });
}

std::optional<OptionError> apply_skip(CommandLine& line, std::string_view value) {
  // Each --skip adds one entry; the definition is repeatable, so check_repeats lets several
  // through.
  line.options.skips.emplace_back(value);
  return std::nullopt;
}

// JSON, JUnit and every option below are accepted with or without it.
std::optional<OptionError> apply_unstable(CommandLine&, std::string_view value) {
  // Only this exact value is accepted, written either as "-Z unstable-options" or as
  // "-Zunstable-options".
  if (value == "unstable-options") return std::nullopt;
  return OptionError{"Unrecognized option to `Z`"};
}

std::optional<OptionError> apply_shuffle_seed(CommandLine& line, std::string_view value) {
  const auto parsed = parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{"argument for --shuffle-seed must be a number (error: " + *error + ")"};
  }
  // Any value parse_unsigned accepts, 0 included, is a seed; settle then turns shuffling on as
  // well.
  line.options.shuffle_seed = std::get<std::uint64_t>(parsed);
  return std::nullopt;
}

std::optional<OptionError> apply_logfile(CommandLine& line, std::string_view value) {
  // Kept as written; whether the path can be opened is not checked here.
  line.options.logfile.emplace(value);
  return std::nullopt;
}

std::optional<OptionError> apply_text_limit(CommandLine& line, std::string_view value) {
  const auto parsed = parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return OptionError{
        "argument for --failure-text-limit must be a number of bytes (error: " + *error + ")"};
  }
  const std::uint64_t limit = std::get<std::uint64_t>(parsed);
  // 0 passes through as 0, which --help describes as no limit. Where size_t is narrower than 64
  // bits, a larger number clamps to its maximum instead of wrapping.
  line.options.failure_text_limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  return std::nullopt;
}

// The runner's options in the order --help lists them.
constexpr std::array kOptions = {
    OptionDefinition{"include-ignored",
                     '\0',
                     {},
                     false,
                     set_flag<&CommandLine::include_ignored>,
                     "Run disabled cases as well as the others"},
    OptionDefinition{
        "ignored", '\0', {}, false, set_flag<&CommandLine::ignored>, "Run only the disabled cases"},
    OptionDefinition{"exact",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::exact>,
                     "Filters (and --skip) must match whole names"},
    OptionDefinition{"skip", '\0', "FILTER", true, apply_skip,
                     "Leave out cases whose names contain FILTER (repeatable)"},
    OptionDefinition{"list",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::list>,
                     "List the selected cases instead of running them"},
    OptionDefinition{"test-threads", '\0', "N", false, apply_threads,
                     "Number of cases run at once (default: RUST_TEST_THREADS,\n"
                     "else every selected case at once, at most 32)"},
    OptionDefinition{"quiet",
                     'q',
                     {},
                     false,
                     set_flag<&CommandLine::quiet>,
                     "One character per case; same as --format terse"},
    OptionDefinition{"format", '\0', "pretty|terse|json|junit", false, apply_format,
                     "pretty: one line per case; terse: one character per\n"
                     "case; json: one event per line; junit: an XML report"},
    OptionDefinition{"color", '\0', "auto|always|never", false, apply_color,
                     "auto: colour only when standard output is a terminal;\n"
                     "never when TERM is unset or dumb"},
    OptionDefinition{"show-output",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::show_output>,
                     "List the passed cases in a successes section"},
    OptionDefinition{"raw-output",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::raw_output>,
                     "Show what cases report (failure texts, diagnoses) on\n"
                     "a terminal as it is, control characters included (see\n"
                     "below)"},
    OptionDefinition{"report-time",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::report_time>,
                     "Show each case's duration (pretty: ok <0.123s>; terse\n"
                     "shows none, as in libtest); thresholds from\n"
                     "RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL in milliseconds\n"
                     "(default 500,1000) colour it"},
    OptionDefinition{"ensure-time",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::ensure_time>,
                     "As --report-time, and fail a case that reaches its\n"
                     "critical time"},
    OptionDefinition{"shuffle",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::shuffle>,
                     "Run the cases in random order (the seed is shown)"},
    OptionDefinition{"shuffle-seed", '\0', "SEED", false, apply_shuffle_seed,
                     "Run the cases in the order SEED gives"},
    OptionDefinition{"fail-fast",
                     '\0',
                     {},
                     false,
                     set_option_flag<&Options::fail_fast>,
                     "Start no new case after the first failure"},
    OptionDefinition{"logfile", '\0', "PATH", false, apply_logfile,
                     "Also write one line per case to PATH"},
    OptionDefinition{"failure-text-limit", '\0', "BYTES", false, apply_text_limit,
                     "Show at most BYTES of a failed case's text, its start\n"
                     "and its end (default 65536; 0: no limit)"},
    // Accepted so that habits carry over: cases print nothing, there is nothing to capture.
    OptionDefinition{"nocapture",
                     '\0',
                     {},
                     true,
                     ignore_flag,
                     "Accepted and ignored (cases print nothing)",
                     "no-capture"},
    OptionDefinition{"", 'Z', "unstable-options", false, apply_unstable,
                     "Accepted; every option here works without it"},
    OptionDefinition{"help", 'h', {}, false, set_option_flag<&Options::help>, "Show this text"},
};

// The runner's options and the binary's own, for one parse.
std::vector<OptionDefinition> known_options(std::span<const ExtraOption> extras) {
  // Runner options come first, then one long-only definition per extra, in the order given, never
  // repeatable and with no apply. Each holds a pointer into `extras`, so that span must stay alive
  // while the definitions are used.
  std::vector<OptionDefinition> known(kOptions.begin(), kOptions.end());
  for (const ExtraOption& extra : extras) {
    known.push_back(OptionDefinition{
        extra.name, '\0', extra.value_name, false, nullptr, extra.help, {}, &extra});
  }
  return known;
}

OptionError unrecognized(std::string_view written) {
  // Receives the name without its dashes: "-x" is reported as 'x' and "--bogus=1" as 'bogus'.
  return {"Unrecognized option: '" + std::string(written) + "'"};
}

// One option as written, with its value when it takes one.
struct Given {
  // Points into the vector built by known_options, so a Given must not outlive it.
  const OptionDefinition* option;
  // Empty for a flag; otherwise a view of the argument list, either a whole argument or the part
  // after '=' or after the short letter.
  std::string_view value;
};

// The first pass, as getopts makes it: every option is known, has its value and
// appears at most once, before any value is looked at.
class Tokens {
 public:
  Tokens(std::span<const std::string_view> args, std::span<const OptionDefinition> known)
      : args_(args), known_(known) {}

  // at_ indexes args_, and each branch advances it itself, since reading a value can also consume
  // the next argument. An error stops reading at once, so an unknown option is reported before a
  // repeat that came earlier; repeats are only checked once every argument is read.
  std::optional<OptionError> read(std::vector<Given>& given, std::vector<std::string>& filters) {
    while (at_ < args_.size()) {
      const std::string_view arg = args_[at_];
      if (arg == "--") {
        // After "--", every remaining argument is a filter, even one that starts with a dash.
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
  // The name ends at the first '=', so "--skip=a=b" gives the value "a=b". "--format json" instead
  // takes the next argument. A flag written with '=' is an error even with an empty value, as in
  // "--list=".
  std::optional<OptionError> read_long(std::string_view body, std::vector<Given>& given) {
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const OptionDefinition* option = find_long(name);
    if (option == nullptr) return unrecognized(name);
    ++at_;
    if (equals != std::string_view::npos) {
      if (!option->takes_value()) {
        return OptionError{"Option '" + std::string(name) + "' does not take an argument"};
      }
      given.push_back({option, body.substr(equals + 1)});
      return std::nullopt;
    }
    return take_value(*option, given);
  }

  // Short options are never bundled. "-q", "-Z value" and "-Zvalue" work, but "-qh" is reported as
  // unrecognized 'qh' because q takes no value.
  std::optional<OptionError> read_short(std::string_view arg, std::vector<Given>& given) {
    const OptionDefinition* option = find_short(arg[1]);
    if (option != nullptr && option->takes_value() && arg.size() > 2) {
      given.push_back({option, arg.substr(2)});  // -Zvalue
      ++at_;
      return std::nullopt;
    }
    if (option == nullptr || arg.size() != 2) return unrecognized(arg.substr(1));
    ++at_;
    return take_value(*option, given);
  }

  // The next argument is taken as the value even if it starts with a dash. A value-taking option
  // written last, such as "--test-threads" alone, reports the missing argument.
  std::optional<OptionError> take_value(const OptionDefinition& option, std::vector<Given>& given) {
    if (!option.takes_value()) {
      given.push_back({&option, {}});
      return std::nullopt;
    }
    if (at_ >= args_.size()) {
      return OptionError{"Argument to option '" + option.shown() + "' missing"};
    }
    given.push_back({&option, args_[at_++]});
    return std::nullopt;
  }

  // For each non-repeatable entry, counts the earlier entries with the same definition. The error
  // fires at the second occurrence (earlier == 1), so it names the first option, in argument
  // order, that is written twice.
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

  // Long names and aliases must match exactly; no abbreviation is accepted. Only the first
  // matching definition is used.
  const OptionDefinition* find_long(std::string_view name) const {
    const auto found = std::ranges::find_if(
        known_, [&](const OptionDefinition& option) { return option.named(name); });
    return found == known_.end() ? nullptr : &*found;
  }

  const OptionDefinition* find_short(char name) const {
    const auto found = std::ranges::find(known_, name, &OptionDefinition::short_name);
    return found == known_.end() ? nullptr : &*found;
  }

  std::span<const std::string_view> args_;
  std::span<const OptionDefinition> known_;
  std::size_t at_ = 0;
};

// Settles what depends on several options: the format -q stands for, the
// disabled cases, and what the time and order options imply.
std::variant<Options, OptionError> settle(CommandLine line) {
  // Checked before anything else, so the two together are an error whatever their order.
  if (line.ignored && line.include_ignored) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (line.ignored) line.options.disabled = DisabledCases::run_only;
  if (line.include_ignored) line.options.disabled = DisabledCases::run_too;
  // -q stands for terse only without --format, so "-q --format json" stays json.
  if (line.quiet && !line.format_given) line.options.format = OutputFormat::terse;
  // --ensure-time implies --report-time, and a seed implies --shuffle, so later code need only
  // read report_time and shuffle.
  if (line.options.ensure_time) line.options.report_time = true;
  if (line.options.shuffle_seed) line.options.shuffle = true;
  return std::move(line.options);
}

}  // namespace

// Accepts an optional '+' followed by decimal digits only, with no sign and no spaces otherwise.
// Overflow does not stop the loop: a later invalid character still wins, so
// "99999999999999999999x" reports an invalid digit, not a number too large.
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
    // value * 10 + digit fits exactly when value <= (max - digit) / 10. At value
    // 1844674407370955161, digit 5 gives the maximum 18446744073709551615, while 6 sets too_large.
    // The wrapped value after that point is never returned.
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
  // Zero parses as a number, so it gets its own message here.
  if (value == 0) return OptionError{"argument for --test-threads must not be 0"};
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
}

// Matching is exact and case-sensitive, so "JSON" is rejected.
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

// known stays local for the whole parse because every Given points into it. Filters go straight
// into options. Values are then applied in the order written, so the first bad one is the error
// reported.
std::variant<Options, OptionError> parse_options(std::span<const std::string_view> args,
                                                 std::span<const ExtraOption> extras) {
  const std::vector<OptionDefinition> known = known_options(extras);
  CommandLine line;
  std::vector<Given> given;
  if (auto error = Tokens(args, known).read(given, line.options.filters)) {
    return std::move(*error);
  }
  for (const Given& option : given) {
    // Extra definitions have no apply function, so they must be caught here first. An extra
    // without a check accepts any value, and an extra flag stores an empty one. extra_values keeps
    // (name, value) pairs in argument order.
    if (const ExtraOption* extra = option.option->extra) {
      if (std::optional<std::string> wrong =
              extra->check ? extra->check(option.value) : std::nullopt) {
        return OptionError{"argument for --" + std::string(extra->name) + " " + *wrong};
      }
      line.options.extra_values.emplace_back(extra->name, option.value);
    } else if (auto error = option.option->apply(line, option.value)) {
      return std::move(*error);
    }
  }
  return settle(std::move(line));
}

namespace {

// getopts' layout: the option from column 4 (the long name from column 8),
// its help from column 24, on a line of its own when the option is longer.
void append_usage_lines(std::string& text, const OptionDefinition& option) {
  // A short option starts as "    -q". A long-only one gets seven spaces, so its "--" lands in
  // column 8, the same column as after ", " following a short letter.
  std::string left =
      option.short_name != '\0' ? std::string("    -") + option.short_name : std::string("       ");
  if (!option.name.empty()) {
    left += option.short_name != '\0' ? ", --" : " --";
    left += option.name;
    if (!option.alias.empty()) left += ", --" + std::string(option.alias);
  }
  if (option.takes_value()) left += " " + std::string(option.value_name);
  constexpr std::size_t kHelpColumn = 24;
  const std::string indent(kHelpColumn, ' ');
  text += left;
  // For example, "    -q, --quiet" is 15 columns, so 9 spaces pad it to 24. "        --format
  // pretty|terse|json|junit" is 40 columns, so its help starts on the next line after a 24-space
  // indent.
  text += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "\n" + indent;
  std::string_view help = option.help;
  // Each '\n' in the help is followed by the 24-space indent, so continuation lines align under
  // the first.
  for (std::size_t line_end = help.find('\n'); line_end != std::string_view::npos;
       line_end = help.find('\n')) {
    text.append(help.substr(0, line_end)).append("\n").append(indent);
    help.remove_prefix(line_end + 1);
  }
  text.append(help).append("\n");
}

}  // namespace

std::string usage_text(std::string_view program, std::span<const ExtraOption> extras) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n";
  text +=
      "Runs the cases whose names contain any FILTER (every case when none is given),\n"
      "in the order of their names.\n"
      "\n"
      "Options:\n";
  const std::vector<OptionDefinition> known = known_options(extras);
  for (const OptionDefinition& option : known) {
    // known_options appends the extras after the runner's options, and each extra definition
    // points at its ExtraOption. Only the first one matches extras.data(), so the heading appears
    // once, right before the binary's own options.
    if (!extras.empty() && option.extra == extras.data()) {
      text += "\nOptions of this test binary:\n";
    }
    append_usage_lines(text, option);
  }
  // kFailureStatus is spliced in so the help states the same nonzero status that failures use.
  text +=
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
      "The process ends with status 0 when no case failed, " +
      std::to_string(kFailureStatus) +
      " when one failed, the\n"
      "command line was wrong or the report could not be written.\n";
  return text;
}

}  // namespace runner
