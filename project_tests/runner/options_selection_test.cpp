// Command lines as users write them: what they select, what they set, and the
// one-line error a wrong one gets, as a libtest binary words it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"
#include "sample_cases.h"
#include "selection.h"
#include "thread_count.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using runner::Options;

// Parses with the sample binary's extra options. On rejection it adds a nonfatal failure carrying
// the message and returns a default Options, so one bad row reports itself while the rest of a
// table still runs against defaults.
Options parsed(const std::vector<std::string_view>& args) {
  auto result = runner::parse_options(args, runner_test::sample_extras());
  if (const auto* error = std::get_if<runner::OptionError>(&result)) {
    ADD_FAILURE() << "rejected: " << error->message;
    return {};
  }
  return std::get<Options>(result);
}

// Builds the trace text for a row by putting a space after every argument: {"--exact", "math"}
// becomes "--exact math ", and an empty row gives "".
std::string joined(const std::vector<std::string_view>& args) {
  std::string shown;
  for (const std::string_view arg : args) shown += std::string(arg) + " ";
  return shown;
}

// One row of the selection table: the command line, the planned cases expected in that exact
// order, and how many registry cases the command line left out.
struct SelectionCase {
  std::vector<std::string_view> args;
  std::vector<std::pair<std::string_view, bool>> selected;  // name, runs
  // Counts every case not planned, including those dropped by --skip or by --ignored. For
  // {"slow"}, 2 of the 8 sample cases are planned, so this is 6.
  std::size_t filtered_out;
};

// Selected cases come in the order of their names, whatever the registry's order.
TEST(Selection, FiltersSkipsAndDisabledCases) {
  // All eight sample cases in name order. The two slow cases are planned but not run unless
  // --ignored or --include-ignored asks for them.
  const std::vector<std::pair<std::string_view, bool>> everything = {
      {"check::holds", true},
      {"check::trips", true},
      {"io::throws_int", true},
      {"io::throws_runtime_error", true},
      {"math::adds", true},
      {"math::divides_by_zero", true},
      {"slow::disabled_with_reason", false},
      {"slow::disabled_without_reason", false},
  };
  // Several filters select a case if any one of them matches, by substring. With --exact a filter
  // must equal the whole name, so "math" alone matches nothing and leaves 8 out. In "--exact
  // --skip math", --skip takes "math" as its value and skips only a case named exactly "math", so
  // everything stays. A skip beats a filter naming the same case. "with_reason" is not a substring
  // of "without_reason", so only one slow case is kept. After "--", "--exact" is a filter that no
  // name contains.
  const std::vector<SelectionCase> table = {
      {{}, everything, 0},
      {{"math"}, {{"math::adds", true}, {"math::divides_by_zero", true}}, 6},
      {{"throws_int", "adds"}, {{"io::throws_int", true}, {"math::adds", true}}, 6},
      {{"slow"},
       {{"slow::disabled_with_reason", false}, {"slow::disabled_without_reason", false}},
       6},
      {{"--exact", "math"}, {}, 8},
      {{"--exact", "math::adds"}, {{"math::adds", true}}, 7},
      {{"--skip", "io", "--skip", "check", "--skip", "slow"},
       {{"math::adds", true}, {"math::divides_by_zero", true}},
       6},
      {{"math", "--skip", "zero"}, {{"math::adds", true}}, 7},
      {{"--exact", "--skip", "math"}, everything, 0},
      {{"--exact", "--skip=math::adds", "math::adds", "io::throws_int"},
       {{"io::throws_int", true}},
       7},
      {{"--ignored"},
       {{"slow::disabled_with_reason", true}, {"slow::disabled_without_reason", true}},
       6},
      {{"--ignored", "with_reason"}, {{"slow::disabled_with_reason", true}}, 7},
      {{"--include-ignored", "slow", "adds"},
       {{"math::adds", true},
        {"slow::disabled_with_reason", true},
        {"slow::disabled_without_reason", true}},
       5},
      {{"--", "--exact"}, {}, 8},
  };
  // Compares each planned case by name and by its runs flag, so the order and the ignored decision
  // are both checked. The trace names the failing row's command line.
  for (const SelectionCase& row : table) {
    SCOPED_TRACE("args: " + joined(row.args));
    const runner::Selection selection = runner::select_cases(sample_registry(), parsed(row.args));
    std::vector<std::pair<std::string_view, bool>> got;
    for (const runner::PlannedCase& planned : selection.cases) {
      got.emplace_back(planned.entry->name, planned.runs);
    }
    EXPECT_EQ(got, row.selected);
    EXPECT_EQ(selection.filtered_out, row.filtered_out);
  }
}

// Reduces planned cases to their names so that whole orders can be compared.
std::vector<std::string_view> names_of(const std::vector<runner::PlannedCase>& cases) {
  std::vector<std::string_view> names;
  for (const runner::PlannedCase& planned : cases) names.push_back(planned.entry->name);
  return names;
}

// A seed gives one order, every time; another seed another one; nothing is lost.
TEST(Selection, ShuffleIsAFunctionOfTheSeed) {
  // Default Options select all eight cases, in name order.
  const runner::Selection sorted = runner::select_cases(sample_registry(), {});
  // Copies the sorted cases on each call so every seed starts from the same order; shuffle_cases
  // permutes the copy in place.
  auto shuffled = [&](std::uint64_t seed) {
    std::vector<runner::PlannedCase> cases = sorted.cases;
    runner::shuffle_cases(cases, seed);
    return names_of(cases);
  };
  // The same seed must give the same order twice. The next two checks rest on seeds 42 and 43
  // giving different permutations, and on 42 moving at least one case away from its sorted
  // position.
  EXPECT_EQ(shuffled(42), shuffled(42));
  EXPECT_NE(shuffled(42), shuffled(43));
  EXPECT_NE(shuffled(42), names_of(sorted.cases));
  std::vector<std::string_view> again = shuffled(7);
  // Sorting a shuffled order must give back the sorted names: no case is lost or repeated.
  std::ranges::sort(again);
  EXPECT_EQ(again, names_of(sorted.cases));
}

TEST(Options, FormatThreadsColourAndLibtestSpellings) {
  EXPECT_EQ(parsed({}).format, runner::OutputFormat::pretty);
  // -q and --quiet both give terse output.
  EXPECT_EQ(parsed({"-q"}).format, runner::OutputFormat::terse);
  EXPECT_EQ(parsed({"--quiet"}).format, runner::OutputFormat::terse);
  // An explicit format wins over -q, whichever comes first.
  EXPECT_EQ(parsed({"--format", "json", "-q"}).format, runner::OutputFormat::json);
  // The "--name=value" spelling works like a separate value argument.
  EXPECT_EQ(parsed({"--format=junit"}).format, runner::OutputFormat::junit);
  // How tools ask a libtest binary for JSON.
  EXPECT_EQ(parsed({"-Z", "unstable-options", "--format", "json"}).format,
            runner::OutputFormat::json);
  // -Z also takes its value joined to the flag.
  EXPECT_EQ(parsed({"-Zunstable-options", "--format=json"}).format, runner::OutputFormat::json);
  EXPECT_EQ(parsed({}).test_threads, std::nullopt);
  EXPECT_EQ(parsed({"--test-threads", "3"}).test_threads, 3u);
  EXPECT_EQ(parsed({"--test-threads=12"}).test_threads, 12u);
  // A leading "+" is accepted: "+2" gives 2 threads.
  EXPECT_EQ(parsed({"--test-threads", "+2"}).test_threads, 2u);
  EXPECT_EQ(parsed({"--color", "always"}).color, runner::ColorChoice::always);
  EXPECT_EQ(parsed({"--color=never"}).color, runner::ColorChoice::never);
  EXPECT_EQ(parsed({}).color, runner::ColorChoice::automatic);
  // Both capture spellings are accepted and leave nothing behind; only "adds" ends up among the
  // filters.
  const Options habits = parsed({"--nocapture", "--no-capture", "adds"});
  EXPECT_EQ(habits.filters, std::vector<std::string>{"adds"});
}

TEST(Options, TimeOrderAndTheBinarysOwn) {
  const Options plain = parsed({});
  EXPECT_FALSE(plain.report_time || plain.ensure_time || plain.shuffle || plain.fail_fast ||
               plain.show_output);
  EXPECT_TRUE(plain.extra_values.empty());
  EXPECT_EQ(plain.failure_text_limit, std::nullopt);

  EXPECT_TRUE(parsed({"--report-time"}).report_time);
  const Options ensure = parsed({"--ensure-time"});
  // --ensure-time also turns on time reporting.
  EXPECT_TRUE(ensure.ensure_time && ensure.report_time);
  EXPECT_TRUE(parsed({"--shuffle"}).shuffle);
  // The seed takes the full 64-bit range (2^64 - 1 here), and giving one turns shuffling on by
  // itself.
  const Options seeded = parsed({"--shuffle-seed", "18446744073709551615"});
  EXPECT_TRUE(seeded.shuffle);
  EXPECT_EQ(seeded.shuffle_seed, 18446744073709551615ULL);
  EXPECT_TRUE(parsed({"--fail-fast"}).fail_fast);
  EXPECT_TRUE(parsed({"--show-output"}).show_output);
  EXPECT_FALSE(plain.raw_output);
  EXPECT_TRUE(parsed({"--raw-output"}).raw_output);
  EXPECT_EQ(parsed({"--logfile", "x.log"}).logfile, "x.log");
  using Values = std::vector<std::pair<std::string_view, std::string>>;
  // The binary's own options are kept as name and value pairs; the trailing filter "adds" does not
  // appear among them.
  EXPECT_EQ(parsed({"--mode", "fast"}).extra_values, (Values{{"mode", "fast"}}));
  EXPECT_EQ(parsed({"--depth=250", "--mode=slow", "adds"}).extra_values,
            (Values{{"depth", "250"}, {"mode", "slow"}}));
  // Zero is a valid limit here, unlike for --test-threads.
  EXPECT_EQ(parsed({"--failure-text-limit", "0"}).failure_text_limit, 0u);
}

// What libtest says to each (its texts, checked against a libtest binary);
// the last rows are this runner's own options.
TEST(Options, WrongCommandLinesGetOneErrorLineAndStatus101) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> table = {
      {{"--bogus"}, "Unrecognized option: 'bogus'"},
      {{"-x"}, "Unrecognized option: 'x'"},
      {{"-qh"}, "Unrecognized option: 'qh'"},
      {{"-Z", "foo"}, "Unrecognized option to `Z`"},
      {{"-Z"}, "Argument to option 'Z' missing"},
      {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--test-threads=-2"},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "two"},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "+"},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "99999999999999999999"},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {{"--test-threads", ""},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--test-threads"}, "Argument to option 'test-threads' missing"},
      {{"--format", "xml"}, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--color", "sometimes"},
       "argument for --color must be auto, always, or never (was sometimes)"},
      {{"--skip"}, "Argument to option 'skip' missing"},
      {{"--list=yes"}, "Option 'list' does not take an argument"},
      {{"--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
      // Given twice: every option but --skip, before any value is looked at.
      {{"--test-threads", "2", "--test-threads=3"}, "Option 'test-threads' given more than once"},
      {{"--format", "json", "--format", "bogus"}, "Option 'format' given more than once"},
      {{"--exact", "a", "--exact"}, "Option 'exact' given more than once"},
      {{"-q", "--quiet"}, "Option 'quiet' given more than once"},
      {{"-Z", "unstable-options", "-Zunstable-options"}, "Option 'Z' given more than once"},
      {{"--color", "never", "--color", "never"}, "Option 'color' given more than once"},
      {{"--shuffle-seed", "x1"},
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"--mode", "some"}, "argument for --mode must be fast or slow (was some)"},
      {{"--depth", "1.5"},
       "argument for --depth must be a number (error: invalid digit found in string)"},
      {{"--mode=fast", "--mode", "slow"}, "Option 'mode' given more than once"},
      {{"--mode"}, "Argument to option 'mode' missing"},
      {{"--failure-text-limit", "-1"},
       "argument for --failure-text-limit must be a number of bytes (error: invalid digit found "
       "in string)"},
      // What was typed is shown on the one line, line breaks, terminal escapes
      // and bytes that are not UTF-8 made visible.
      {{"--bo\ngus\r"}, "Unrecognized option: 'bo\\u{0a}gus\\u{0d}'"},
      {{"--format", "\x1b[2J\xc4"},
       "argument for --format must be pretty, terse, json or junit (was \\u{1b}[2J\xEF\xBF\xBD)"},
      {{"--color", "\xc2\x9b\x7f\t"},
       "argument for --color must be auto, always, or never (was \\u{9b}\\u{7f}\\u{09})"},
  };
  // Each row runs a whole session in process: a wrong command line must end with status 101, print
  // nothing on standard output, and write exactly one "error: " line.
  for (const auto& [args, message] : table) {
    SCOPED_TRACE(joined(args));
    const SessionRun run = run_in_process(sample_registry(), args);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "error: " + message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(Options, HelpShowsUsageAndSucceeds) {
  // --help wins over the filter before it and exits 0.
  const SessionRun run = run_in_process(sample_registry(), {"math", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n")) << run.out;
  for (const char* option : {"--include-ignored",
                             "--ignored",
                             "--exact",
                             "--skip",
                             "--list",
                             "--test-threads",
                             "--quiet",
                             "--format",
                             "--color",
                             "--show-output",
                             "--raw-output",
                             "--report-time",
                             "--ensure-time",
                             "--shuffle",
                             "--shuffle-seed",
                             "--fail-fast",
                             "--logfile",
                             "--failure-text-limit",
                             "--no-capture",
                             "-Z unstable-options"}) {
    // Only checks that each option appears somewhere in the help, not its order or wording.
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The binary's own options come after the runner's, in getopts' layout.
  EXPECT_NE(run.out.find("\n\nOptions of this test binary:\n"
                         "        --depth N       How deep to go (default: SAMPLE_DEPTH, else 1)\n"
                         "        --mode fast|slow\n"
                         "                        How to go\n"
                         "                        there\n\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(ThreadCount, OptionThenVariableThenEveryCaseUpToTheCap) {
  struct Row {
    std::optional<std::size_t> option;
    std::optional<std::string> variable;
    std::size_t runnable;
    std::variant<std::size_t, std::string> expected;
  };
  // When no option is given, the variable decides, and a bad value is quoted between backquotes in
  // the error. With neither, the count is the number of runnable cases, at least 1 (0 gives 1) and
  // at most the cap (100 gives 32).
  const std::vector<Row> table = {
      {3, "abc", 9, 3u},  // the option wins, the variable is not even read
      {std::nullopt, "4", 9, 4u},
      {std::nullopt, "+4", 9, 4u},
      {std::nullopt, "0", 9, "RUST_TEST_THREADS is `0`, should be a positive integer."},
      {std::nullopt, "", 9, "RUST_TEST_THREADS is ``, should be a positive integer."},
      {std::nullopt, "two", 9, "RUST_TEST_THREADS is `two`, should be a positive integer."},
      {std::nullopt, std::nullopt, 9, 9u},
      {std::nullopt, std::nullopt, 0, 1u},
      {std::nullopt, std::nullopt, 100, 32u},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.variable.value_or("(unset)") + " runnable " + std::to_string(row.runnable));
    // The last argument is the cap that limits the count taken from runnable cases.
    const auto chosen = runner::choose_thread_count(row.option, row.variable, row.runnable, 32);
    // Each expected value is either a count or an error text. ASSERT stops the row early when the
    // other alternative came back, before std::get is reached.
    if (const auto* count = std::get_if<std::size_t>(&row.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::size_t>(chosen));
      EXPECT_EQ(std::get<std::size_t>(chosen), *count);
    } else {
      ASSERT_TRUE(std::holds_alternative<runner::OptionError>(chosen));
      EXPECT_EQ(std::get<runner::OptionError>(chosen).message, std::get<std::string>(row.expected));
    }
  }
}

}  // namespace
}  // namespace runner_test
