// Command lines as users write them: what they select, what they set, and the
// one-line error a wrong one gets.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"
#include "sample_cases.h"
#include "selection.h"

namespace runner_test {
namespace {

using runner::Options;

Options parsed(const std::vector<std::string_view>& args) {
  auto result = runner::parse_options(args);
  if (const auto* error = std::get_if<runner::OptionError>(&result)) {
    ADD_FAILURE() << "rejected: " << error->message;
    return {};
  }
  return std::get<Options>(result);
}

struct SelectionCase {
  std::vector<std::string_view> args;
  std::vector<std::pair<std::string_view, bool>> selected;  // name, runs
  std::size_t filtered_out;
};

TEST(Selection, FiltersSkipsAndDisabledCases) {
  const std::vector<std::pair<std::string_view, bool>> everything = {
      {"math::adds", true},
      {"math::divides_by_zero", true},
      {"io::throws_runtime_error", true},
      {"io::throws_int", true},
      {"slow::disabled_with_reason", false},
      {"slow::disabled_without_reason", false},
      {"expect::fails_as_expected", true},
      {"expect::passes_unexpectedly", true},
  };
  const std::vector<SelectionCase> table = {
      {{}, everything, 0},
      {{"math"}, {{"math::adds", true}, {"math::divides_by_zero", true}}, 6},
      {{"adds", "throws_int"}, {{"math::adds", true}, {"io::throws_int", true}}, 6},
      {{"slow"},
       {{"slow::disabled_with_reason", false}, {"slow::disabled_without_reason", false}},
       6},
      {{"--exact", "math"}, {}, 8},
      {{"--exact", "math::adds"}, {{"math::adds", true}}, 7},
      {{"--skip", "io", "--skip", "expect", "--skip", "slow"},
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
  for (const SelectionCase& row : table) {
    std::string shown;
    for (const std::string_view arg : row.args) shown += std::string(arg) + " ";
    SCOPED_TRACE("args: " + shown);
    const runner::Selection selection = runner::select_cases(sample_registry(), parsed(row.args));
    std::vector<std::pair<std::string_view, bool>> got;
    for (const runner::PlannedCase& planned : selection.cases) {
      got.emplace_back(planned.entry->name, planned.runs);
    }
    EXPECT_EQ(got, row.selected);
    EXPECT_EQ(selection.filtered_out, row.filtered_out);
  }
}

TEST(Options, FormatThreadsAndColour) {
  EXPECT_EQ(parsed({}).format, runner::OutputFormat::pretty);
  EXPECT_EQ(parsed({"-q"}).format, runner::OutputFormat::terse);
  EXPECT_EQ(parsed({"--quiet"}).format, runner::OutputFormat::terse);
  // An explicit format wins over -q, whichever comes first.
  EXPECT_EQ(parsed({"--format", "json", "-q"}).format, runner::OutputFormat::json);
  EXPECT_EQ(parsed({"--format=junit"}).format, runner::OutputFormat::junit);
  EXPECT_EQ(parsed({}).test_threads, std::nullopt);
  EXPECT_EQ(parsed({"--test-threads", "3"}).test_threads, 3u);
  EXPECT_EQ(parsed({"--test-threads=12"}).test_threads, 12u);
  EXPECT_EQ(parsed({"--color", "always"}).color, runner::ColorChoice::always);
  EXPECT_EQ(parsed({"--color=never"}).color, runner::ColorChoice::never);
  EXPECT_EQ(parsed({}).color, runner::ColorChoice::automatic);
  const Options quiet_habits = parsed({"--nocapture", "--show-output", "adds"});
  EXPECT_EQ(quiet_habits.filters, std::vector<std::string>{"adds"});
}

TEST(Options, WrongCommandLinesGetOneErrorLineAndStatus101) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> table = {
      {{"--bogus"}, "Unrecognized option: 'bogus'"},
      {{"-x"}, "Unrecognized option: 'x'"},
      {{"-qh"}, "Unrecognized option: 'qh'"},
      {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--test-threads=-2"}, "argument for --test-threads must be a number > 0 (was -2)"},
      {{"--test-threads", "two"}, "argument for --test-threads must be a number > 0 (was two)"},
      {{"--test-threads", "99999999999"},
       "argument for --test-threads must be a number > 0 (was 99999999999)"},
      {{"--test-threads", ""}, "argument for --test-threads must be a number > 0 (was )"},
      {{"--test-threads"}, "Argument to option 'test-threads' missing"},
      {{"--format", "xml"}, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--color", "sometimes"},
       "argument for --color must be auto, always, or never (was sometimes)"},
      {{"--skip"}, "Argument to option 'skip' missing"},
      {{"--list=yes"}, "Option 'list' does not take an argument"},
      {{"--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
  };
  for (const auto& [args, message] : table) {
    SCOPED_TRACE(message);
    const SessionRun run = run_in_process(sample_registry(), args);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "error: " + message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(Options, HelpShowsUsageAndSucceeds) {
  const SessionRun run = run_in_process(sample_registry(), {"math", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n")) << run.out;
  for (const char* option : {"--include-ignored", "--ignored", "--exact", "--skip", "--list",
                             "--test-threads", "--quiet", "--format", "--color"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace runner_test
