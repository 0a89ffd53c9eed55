// The built suite, run the way its users run it: against the stand-in vesk,
// in a temporary directory of its own that must be empty again afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/sandbox_home.h"
#include "fixtures/tool_command.h"
#include "test_support/temp_dir.h"

namespace {

using ::testing::Contains;
namespace fs = std::filesystem;

struct SuiteRun {
  std::optional<int> exit_code;
  std::string output;
  std::vector<std::string> lines;
  std::vector<fs::path> leftovers;  // what the run left in its TMPDIR
};

SuiteRun run_suite(const std::vector<std::string>& arguments) {
  const test_support::TempDir tmp;
  fixtures::ToolCommand command(SUITE_BINARY);
  command.env("TMPDIR", tmp.path().string()).args(arguments).timeout(std::chrono::seconds(120));
  auto outcome = fixtures::run_to_completion(std::move(command));
  if (auto* error = std::get_if<fixtures::OsError>(&outcome)) {
    throw std::runtime_error("cannot run the suite: " + fixtures::debug_form(*error));
  }
  auto& result = std::get<fixtures::CommandResult>(outcome);
  SuiteRun run{result.exit_code, result.standard_output, {}, fixtures::list_dir(tmp.path())};
  std::istringstream stream(run.output);
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  return run;
}

const std::vector<std::string> kEnabled = {
    "psyche_download_appends_both_pending_when_both_exist",
    "psyche_download_appends_pending_commune",
    "scan_emits_file_drop_event",
    "signoff_listener_exits_zero",
    "stale_signoff_md_does_not_kill_fresh_live_start",
};

const std::vector<std::pair<std::string, std::string>> kDisabled = {
    {"wrapper_consume_happy_path",
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract locked by "
     "Plan 02 file_drop_handler_tests (unit)"},
    {"wrapper_kind_validation_rejects_rogue_kind",
     "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H"},
    {"wrapper_path_validation_rejects_non_claude_dir",
     "path containment canonically covered by Plan 02 file_drop_handler_tests::G"},
    {"wrapper_retains_on_exit_nonzero",
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision locked by "
     "Plan 02 unit tests"},
};

TEST(SuiteBinary, DefaultRunPassesTheFiveAndShowsEachReason) {
  const SuiteRun run = run_suite({});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.lines, Contains("running 9 tests"));
  for (const std::string& name : kEnabled) {
    EXPECT_THAT(run.lines, Contains("test " + name + " ... ok")) << run.output;
  }
  for (const auto& [name, reason] : kDisabled) {
    EXPECT_THAT(run.lines, Contains("test " + name + " ... ignored, " + reason)) << run.output;
  }
  EXPECT_THAT(run.lines, Contains(::testing::StartsWith(
                             "test result: ok. 5 passed; 0 failed; 4 ignored; 0 measured; "
                             "0 filtered out; finished in ")));
  EXPECT_THAT(run.leftovers, ::testing::IsEmpty());
}

TEST(SuiteBinary, IncludeIgnoredRunsAllNine) {
  const SuiteRun run = run_suite({"--include-ignored"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const auto& [name, reason] : kDisabled) {
    EXPECT_THAT(run.lines, Contains("test " + name + " ... ok")) << run.output;
  }
  EXPECT_THAT(run.lines, Contains(::testing::StartsWith(
                             "test result: ok. 9 passed; 0 failed; 0 ignored; 0 measured; "
                             "0 filtered out;")));
  EXPECT_THAT(run.leftovers, ::testing::IsEmpty());
}

TEST(SuiteBinary, ExactNameRunsThatCaseAlone) {
  const SuiteRun run = run_suite({"--exact", "scan_emits_file_drop_event"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.lines, Contains("running 1 test"));
  EXPECT_THAT(run.lines, Contains("test scan_emits_file_drop_event ... ok"));
  EXPECT_THAT(run.lines, Contains(::testing::StartsWith(
                             "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
                             "8 filtered out;")));
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

unsigned number_field(const std::string& json, const std::string& field) {
  std::smatch match;
  const std::regex pattern("\"" + field + "\": *([0-9]+)");
  if (!std::regex_search(json, match, pattern)) return 0;
  return static_cast<unsigned>(std::stoul(match[1]));
}

// Each case's recorded position must point at its name in the source as it
// stands now, so that editors and CI annotations land on the right spot.
TEST(SuiteBinary, RecordedPositionsPointAtTheNamesInTheSource) {
  const SuiteRun run = run_suite({"--list", "--format", "json", "--include-ignored"});
  const std::vector<std::string> source = read_lines(SUITE_SOURCE);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  std::vector<std::string> listed;
  const std::regex name_field("\"name\": *\"([a-z_]+)\"");
  for (const std::string& line : run.lines) {
    std::smatch match;
    if (line.find("\"discovered\"") == std::string::npos ||
        !std::regex_search(line, match, name_field)) {
      continue;
    }
    const std::string name = match[1];
    listed.push_back(name);
    SCOPED_TRACE(line);
    EXPECT_NE(line.find("\"source_path\": \"tests/file_drop_integration.cpp\""), std::string::npos);
    const unsigned line_number = number_field(line, "start_line");
    const unsigned start = number_field(line, "start_col");
    ASSERT_GE(line_number, 1u);
    ASSERT_LE(line_number, source.size());
    ASSERT_GE(start, 1u);
    EXPECT_EQ(number_field(line, "end_line"), line_number);
    EXPECT_EQ(number_field(line, "end_col"), start + name.size());
    EXPECT_EQ(source[line_number - 1].substr(start - 1, name.size()), name);
  }
  std::vector<std::string> expected = kEnabled;
  for (const auto& [name, reason] : kDisabled) expected.push_back(name);
  EXPECT_EQ(listed, expected);
}

}  // namespace
