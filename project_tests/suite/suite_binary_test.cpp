// The built suite, run the way its users run it: against the stand-in vesk,
// in a temporary directory of its own that must be empty again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/os_error.h"
#include "fixtures/tool_command.h"
#include "temp_variables.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"
#include "utf8/path.h"

namespace {

namespace fs = std::filesystem;

// Holds what a test needs of one run: lines is the output split at newlines, so has_line can match
// whole lines, and leftovers is the listing of the run's own temporary directory taken after the
// suite ended.
struct SuiteRun {
  std::optional<int> exit_code;
  std::string output;
  std::vector<std::string> lines;
  std::vector<fs::path> leftovers;  // what the run left in its temporary directory
};

// Each call gets a fresh temporary directory and points the suite at it through whichever
// temp_dir_variables the build includes (TMPDIR, or TMP and TEMP), then runs the binary with a 120
// s limit.
SuiteRun run_suite(const std::vector<std::string>& arguments) {
  const test_support::TempDir tmp;
  fixtures::ToolCommand command(SUITE_BINARY);
  for (const auto& [name, value] : suite_test::temp_dir_variables(tmp.path()))
    command.env(name, value);
  command.args(arguments).timeout(std::chrono::seconds(120));
  auto outcome = fixtures::run_to_completion(std::move(command));
  // run_to_completion yields either an OsError or a CommandResult; a run that could not be started
  // becomes a runtime_error, so the test fails loudly instead of checking empty output, and the
  // std::get that follows cannot throw.
  if (auto* error = std::get_if<fixtures::OsError>(&outcome)) {
    throw std::runtime_error("cannot run the suite: " + fixtures::debug_form(*error));
  }
  auto& result = std::get<fixtures::CommandResult>(outcome);
  // The directory is listed here, while tmp is still in scope, so leftovers records what the suite
  // itself left behind.
  SuiteRun run{result.exit_code, result.standard_output, {}, fixtures::list_dir(tmp.path())};
  std::istringstream stream(run.output);
  // getline drops each '\n', so matched lines never carry their newline; a last line without one
  // is still kept.
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  return run;
}

// Whether the output holds `line` as a line of its own (or, with `prefix`,
// a line that starts with it).
::testing::AssertionResult has_line(const std::vector<std::string>& lines, const std::string& line,
                                    bool prefix = false) {
  // With prefix set, a line counts when it begins with `line`; this is used for summary lines
  // whose ending (the elapsed time) varies from run to run.
  const bool found = std::ranges::any_of(
      lines, [&](const std::string& l) { return prefix ? l.starts_with(line) : l == line; });
  if (found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no line " << (prefix ? "starting with " : "") << '"' << line << '"';
}

::testing::AssertionResult left_nothing(const SuiteRun& run) {
  // Returned as an AssertionResult rather than a bool so that a failing EXPECT names every
  // leftover path, printed through utf8::of_path.
  if (run.leftovers.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "left in its temporary directory:";
  for (const fs::path& path : run.leftovers) failure << ' ' << utf8::of_path(path);
  return failure;
}

// The registry as the build fixes it: enabled names, and disabled names with
// the reason shown beside each, in ascending order of the names.
const std::vector<std::string> kEnabled = {
    "psyche_download_appends_both_pending_when_both_exist",
    "psyche_download_appends_pending_commune",
    "scan_emits_file_drop_event",
    "signoff_listener_exits_zero",
    "stale_signoff_md_does_not_kill_fresh_live_start",
};

// Each name comes with the reason the binary must show for it; both are compared verbatim with the
// listing and with the pretty output of a default run.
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

// One entry of the registry as the binary lists it.
struct ListedCase {
  std::string name;
  bool ignored = false;
  // The listing's ignore_message; the expected value is empty for enabled cases.
  std::string reason;
  // The defaulted comparison covers all three fields, so one EXPECT_EQ on whole vectors checks
  // order, ignore flags and reasons together.
  bool operator==(const ListedCase&) const = default;
};

// Lets gtest print a vector that fails to match, as "name" or "name (ignored: reason)".
std::ostream& operator<<(std::ostream& out, const ListedCase& listed) {
  return out << listed.name << (listed.ignored ? " (ignored: " + listed.reason + ")" : "");
}

// The registry the binary carries, in the order it lists it.
std::vector<ListedCase> listed_registry() {
  // The JSON listing has one event object per line; lines that do not start with '{' are skipped,
  // and only events of kind discovered become entries.
  const SuiteRun run = run_suite({"--list", "--format", "json"});
  std::vector<ListedCase> listed;
  for (const std::string& line : run.lines) {
    if (!line.starts_with('{')) continue;
    const test_support::JsonValue event = test_support::parse_json(line);
    const std::string* kind = event.string_member("event");
    // string_member gives nullptr when "event" is missing or is not a string, so such lines are
    // skipped rather than thrown on.
    if (kind == nullptr || *kind != "discovered") continue;
    // For discovered events, at() throws std::out_of_range on a missing field and string() or
    // boolean() throw bad_variant_access on a field of another kind, so ignore_message must be a
    // string even for an enabled case.
    listed.push_back({event.at("name").string(), event.at("ignore").boolean(),
                      event.at("ignore_message").string()});
  }
  return listed;
}

std::size_t count_ignored(const std::vector<ListedCase>& registry) {
  return static_cast<std::size_t>(
      std::ranges::count_if(registry, [](const ListedCase& c) { return c.ignored; }));
}

// The leading space belongs to the word, so callers append it directly to the count: 1 gives
// "running 1 test" and 9 gives "running 9 tests".
std::string cases_word(std::size_t count) {
  return count == 1 ? " test" : " tests";
}

// The expectation is the five enabled cases, each with an empty reason, followed by the four
// disabled ones with their reasons, in that order.
TEST(SuiteBinary, RegistryHoldsTheEnabledAndDisabledCasesInNameOrder) {
  std::vector<ListedCase> expected;
  for (const std::string& name : kEnabled) expected.push_back({name, false, ""});
  for (const auto& [name, reason] : kDisabled) expected.push_back({name, true, reason});
  EXPECT_EQ(listed_registry(), expected);
}

// The expected lines are built from the binary's own listing, not from the constants; the registry
// test pins the listing itself.
TEST(SuiteBinary, DefaultRunPassesTheEnabledAndShowsEachReason) {
  const std::vector<ListedCase> registry = listed_registry();
  const std::size_t ignored = count_ignored(registry);
  const SuiteRun run = run_suite({});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has_line(run.lines,
                       "running " + std::to_string(registry.size()) + cases_word(registry.size())))
      << run.output;
  for (const ListedCase& listed : registry) {
    EXPECT_TRUE(has_line(
        run.lines,
        "test " + listed.name + (listed.ignored ? " ... ignored, " + listed.reason : " ... ok")))
        << run.output;
  }
  // Matched as a prefix because the line ends with the elapsed time; with the nine listed cases
  // and four ignored, it must begin "test result: ok. 5 passed; 0 failed; 4 ignored; 0 measured; 0
  // filtered out; finished in ".
  EXPECT_TRUE(has_line(run.lines,
                       "test result: ok. " + std::to_string(registry.size() - ignored) +
                           " passed; 0 failed; " + std::to_string(ignored) +
                           " ignored; 0 measured; 0 filtered out; finished in ",
                       true))
      << run.output;
  EXPECT_TRUE(left_nothing(run));
}

// With --include-ignored, every case, ignored ones included, must report ok, and the summary
// counts them all as passed with none ignored.
TEST(SuiteBinary, IncludeIgnoredRunsEveryCase) {
  const std::vector<ListedCase> registry = listed_registry();
  const SuiteRun run = run_suite({"--include-ignored"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const ListedCase& listed : registry) {
    EXPECT_TRUE(has_line(run.lines, "test " + listed.name + " ... ok")) << run.output;
  }
  EXPECT_TRUE(has_line(run.lines,
                       "test result: ok. " + std::to_string(registry.size()) +
                           " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;",
                       true))
      << run.output;
  EXPECT_TRUE(left_nothing(run));
}

TEST(SuiteBinary, ExactNameRunsThatCaseAlone) {
  const std::vector<ListedCase> registry = listed_registry();
  const SuiteRun run = run_suite({"--exact", "scan_emits_file_drop_event"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has_line(run.lines, "running 1 test")) << run.output;
  EXPECT_TRUE(has_line(run.lines, "test scan_emits_file_drop_event ... ok")) << run.output;
  // Every other listed case counts as filtered out: with nine listed cases, the line holds "8
  // filtered out;".
  EXPECT_TRUE(has_line(run.lines,
                       "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; " +
                           std::to_string(registry.size() - 1) + " filtered out;",
                       true))
      << run.output;
}

// The leftovers checks above mean something only if the run's sandboxes are
// made where the test looks: a kept one must be found there.
TEST(SuiteBinary, SandboxesAreMadeInTheTemporaryDirectoryTheTestGives) {
  // Keeping every sandbox must leave something in the directory that run_suite lists; without
  // this, an empty leftovers could mean the sandboxes were made somewhere else.
  const SuiteRun run =
      run_suite({"--exact", "scan_emits_file_drop_event", "--keep-sandbox", "all"});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.leftovers.empty()) << run.output;
}

// Gives an empty vector when the file cannot be opened; the test below then fails at its bound
// check on the line number.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Finds `"field": digits` anywhere in the line by regex rather than by parsing; for {"start_line":
// 12} and "start_line" it gives 12, and it gives 0 when the field is absent, which the checks
// against 1 below turn into a failure.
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
  // Accepts only names made of lower-case letters and underscores, which covers every name in
  // kEnabled and kDisabled.
  const std::regex name_field("\"name\": *\"([a-z_]+)\"");
  for (const std::string& line : run.lines) {
    std::smatch match;
    if (line.find("\"discovered\"") == std::string::npos ||
        !std::regex_search(line, match, name_field)) {
      continue;
    }
    const std::string name = match[1];
    listed.push_back(name);
    // Attaches the whole JSON line to every failure reported in this iteration.
    SCOPED_TRACE(line);
    EXPECT_NE(line.find("\"source_path\": \"tests/file_drop_integration.cpp\""), std::string::npos);
    const unsigned line_number = number_field(line, "start_line");
    const unsigned start = number_field(line, "start_col");
    ASSERT_GE(line_number, 1u);
    // These assertions stop the iteration before an index outside source could be used.
    ASSERT_LE(line_number, source.size());
    ASSERT_GE(start, 1u);
    EXPECT_EQ(number_field(line, "end_line"), line_number);
    // Columns count from 1 and end_col lies one past the name: a 26-character name at start_col 5
    // must end at column 31.
    EXPECT_EQ(number_field(line, "end_col"), start + name.size());
    // start - 1 turns the 1-based column into an index into the source line.
    EXPECT_EQ(source[line_number - 1].substr(start - 1, name.size()), name);
  }
  // The listing must hold every case in registry order, the disabled ones included.
  std::vector<std::string> expected = kEnabled;
  for (const auto& [name, reason] : kDisabled) expected.push_back(name);
  EXPECT_EQ(listed, expected);
}

// The suite's own options (--keep-sandbox, --leak-timeout, and
// FILE_DROP_KEEP_SANDBOX) are checked before any case runs, as the runner's are.
TEST(SuiteBinary, WrongValuesOfItsOwnOptionsGetOneErrorLineAndStatus101) {
  struct Row {
    std::vector<std::string> arguments;
    std::string variable;  // FILE_DROP_KEEP_SANDBOX's value, when not empty
    std::string message;
  };
  // Each row gets one value wrong; in the last row the arguments are valid, so only the variable
  // can cause the error.
  const std::vector<Row> rows = {
      {{"--keep-sandbox", "some"},
       "",
       "argument for --keep-sandbox must be failed, all or none (was some)"},
      {{"--leak-timeout=1.5"},
       "",
       "argument for --leak-timeout must be a number of milliseconds (error: invalid digit found "
       "in string)"},
      {{"--exact", "no_such_case"},
       "sometimes",
       "FILE_DROP_KEEP_SANDBOX must be failed, all or none (was sometimes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    fixtures::ToolCommand command(SUITE_BINARY);
    command.args(row.arguments).timeout(std::chrono::seconds(60));
    // An empty variable means the row does not set FILE_DROP_KEEP_SANDBOX at all.
    if (!row.variable.empty()) command.env("FILE_DROP_KEEP_SANDBOX", row.variable);
    auto outcome = fixtures::run_to_completion(std::move(command));
    ASSERT_TRUE(std::holds_alternative<fixtures::CommandResult>(outcome));
    const auto& result = std::get<fixtures::CommandResult>(outcome);
    // Status 101, exactly one "error: " line on stderr and nothing on stdout show the check
    // happened before any case started.
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.standard_error, "error: " + row.message + "\n");
    EXPECT_EQ(result.standard_output, "");
  }
}

// "--name VALUE" for each option a --help line names ("-q", "--quiet", ...).
std::set<std::string> options_in_help(const std::string& help) {
  // Help text starts at this 0-based column when the option fits to its left; "  -q, --quiet"
  // padded to column 24 and followed by text gives "-q" and "--quiet".
  constexpr std::size_t kHelpColumn = 24;
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    // Options must begin within the first nine columns; more deeply indented lines are wrapped
    // help text and are skipped.
    if (first == std::string::npos || first > 8 || line[first] != '-') continue;
    const bool help_beside =
        line.size() > kHelpColumn && line[kHelpColumn - 1] == ' ' && line[kHelpColumn] != ' ';
    // When no help text sits beside the option, as in "    --keep-sandbox failed|all|none", the
    // whole rest of the line is the option.
    std::string left = line.substr(first, help_beside ? kHelpColumn - first : std::string::npos);
    left.erase(left.find_last_not_of(' ') + 1);
    // Splits the left part at each ", ", so "-q, --quiet" gives two entries.
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t comma = left.find(", ", at);
      options.insert(left.substr(at, comma == std::string::npos ? comma : comma - at));
      at = comma == std::string::npos ? comma : comma + 2;
    }
  }
  return options;
}

// The same from the first column of the README's option table: each code span
// that starts with '-' ("`--format pretty\\|terse`" as markdown escapes it).
std::set<std::string> options_in_readme_table(const std::string& readme) {
  std::set<std::string> options;
  // Without this exact header line the result is empty, and the comparison then fails, listing
  // everything --help names.
  const std::size_t table = readme.find("\n| option | meaning |\n");
  if (table == std::string::npos) return options;
  std::istringstream lines(readme.substr(table + 1));
  // The loop stops at the first line that does not start with '|', which is the end of the table.
  for (std::string line; std::getline(lines, line) && line.starts_with("|");) {
    // Only the first column: the text between the leading '|' and the first " | ".
    const std::string cell = line.substr(1, line.find(" | ") - 1);
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
      const std::size_t close = cell.find('`', open + 1);
      std::string span = cell.substr(open + 1, close - open - 1);
      // Removes the backslash of each escaped bar, so "--format pretty\|terse" becomes "--format
      // pretty|terse", as --help writes it.
      for (std::size_t bar = span.find("\\|"); bar != std::string::npos; bar = span.find("\\|")) {
        span.erase(bar, 1);
      }
      if (span.starts_with("-")) options.insert(span);
      open = cell.find('`', close + 1);
    }
  }
  return options;
}

// The README's option table and --help come from different hands: this keeps
// them naming the same options with the same values.
TEST(SuiteBinary, ReadmeOptionTableNamesWhatHelpNames) {
  const SuiteRun help = run_suite({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  const std::set<std::string> in_help = options_in_help(help.output);
  // Both entries must be found first, which shows the help parser worked on this layout before the
  // two sets are compared.
  ASSERT_TRUE(in_help.contains("--keep-sandbox failed|all|none")) << help.output;
  ASSERT_TRUE(in_help.contains("-Z unstable-options")) << help.output;
  // If the README cannot be opened, readme is empty and no table is found, so the comparison
  // fails.
  std::ifstream readme_file(README_FILE);
  const std::string readme{std::istreambuf_iterator<char>(readme_file), {}};
  EXPECT_EQ(options_in_readme_table(readme), in_help);
}

}  // namespace
