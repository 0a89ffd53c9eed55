// Whole runs of a small registry, in each output format, read back as their
// readers read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sample_cases.h"
#include "test_support/child_process.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildCommand;
using test_support::ChildResult;
using test_support::JsonError;
using test_support::JsonValue;
using test_support::MonitoredChild;
using test_support::parse_json;
using test_support::TempDir;

// kTrickyText as JSON carries it: the byte that is not UTF-8 becomes U+FFFD.
std::string tricky_text_in_json() {
  std::string text(kTrickyText);
  // JSON text must be UTF-8, so the single invalid byte is expected as EF BF BD, the encoding of
  // U+FFFD. The valid é bytes stay as they are.
  text.replace(text.find('\xff'), 1, "\xEF\xBF\xBD");
  return text;
}

// kTrickyText as XML 1.0 can carry it: control characters other than tab and
// line feed, and the byte that is not UTF-8, become U+FFFD.
std::string tricky_text_in_xml() {
  std::string text;
  for (const char c : kTrickyText) {
    // Lists the three bytes in kTrickyText that XML 1.0 cannot carry. Tab, line feed and the valid
    // é sequence pass through unchanged.
    const bool forbidden = c == '\x07' || c == '\x1b' || c == '\xff';
    text += forbidden ? std::string("\xEF\xBF\xBD") : std::string(1, c);
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline drops each line feed, so "a\nb\n" yields {"a", "b"} with no trailing empty line.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The parameter is the value given to --test-threads.
class FullRun : public testing::TestWithParam<std::string_view> {};

// Every case runs and is judged on its own, however many run at once.
TEST_P(FullRun, EachCaseReportsOnItsOwnAndAFailureMeans101) {
  // With the default of no terminal, no colour codes are expected, so plain text can be searched.
  const SessionRun run = run_in_process(sample_registry(), {"--test-threads", GetParam()});
  const std::string& out = run.out;

  // 101 means some case failed; the StatusIsZeroUnlessACaseFailed table shows 0 otherwise.
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(out.starts_with("\nrunning 8 tests\n")) << out;
  // Each line is searched for anywhere in the output, because with four threads the lines may come
  // in any order.
  for (const std::string line : {
           "test math::adds ... ok\n",
           "test math::divides_by_zero ... FAILED\n",
           "test io::throws_runtime_error ... FAILED\n",
           "test io::throws_int ... FAILED\n",
           "test slow::disabled_with_reason ... ignored, waits for the fixture rewrite\n",
           "test slow::disabled_without_reason ... ignored\n",
           "test check::holds ... ok\n",
           "test check::trips ... FAILED\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string_view>>{
           {"math::divides_by_zero", kTrickyText},
           {"io::throws_runtime_error", kRuntimeErrorText},
           {"io::throws_int", kForeignExceptionText},
           {"check::trips", kTrippedText},
       }) {
    // The block is the header, the text and a blank line. For math::divides_by_zero an "at" site
    // line follows the blank line, which still matches.
    const std::string block = "---- " + name + " stdout ----\n" + std::string(text) + "\n\n";
    EXPECT_NE(out.find(block), std::string::npos) << name << " in:\n" << out;
  }
  // The failures list is sorted by name, not in registry order.
  EXPECT_NE(out.find("\nfailures:\n"
                     "    check::trips\n"
                     "    io::throws_int\n"
                     "    io::throws_runtime_error\n"
                     "    math::divides_by_zero\n"
                     "\ntest result: FAILED. 2 passed; 4 failed; 2 ignored; 0 measured; "
                     "0 filtered out; finished in "),
            std::string::npos)
      << out;
  // The duration varies, so only the final "s\n\n" is checked.
  EXPECT_TRUE(out.ends_with("s\n\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(Threads, FullRun, testing::Values("1", "4"));

TEST(PrettyOutput, OneThreadLayoutByteForByte) {
  // Filters match by substring: "math" picks two cases and the other filter picks one.
  // "slow::disabled_without_reason" does not contain it, so 5 of the 8 are filtered out.
  const SessionRun run = run_in_process(
      sample_registry(), {"--test-threads", "1", "math", "slow::disabled_with_reason"});
  // The ignored case keeps its place in the list, and the failure block ends with the site of
  // kTrickyWhere.
  EXPECT_EQ(without_times(run.out),
            "\nrunning 3 tests\n"
            "test math::adds ... ok\n"
            "test math::divides_by_zero ... FAILED\n"
            "test slow::disabled_with_reason ... ignored, waits for the fixture rewrite\n"
            "\nfailures:\n\n"
            "---- math::divides_by_zero stdout ----\n" +
                std::string(kTrickyText) + "\n\nat " + tricky_failure_site() +
                "\n\n"
                "\nfailures:\n    math::divides_by_zero\n"
                "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; "
                "5 filtered out; finished in T\n\n");
  EXPECT_EQ(run.status, 101);
}

TEST(PrettyOutput, StatusIsZeroUnlessACaseFailed) {
  // Each row pairs the arguments with the expected exit status. "--exact nothing" selects no case
  // and still exits with 0.
  const std::vector<std::pair<std::vector<std::string_view>, int>> table = {
      {{"--exact", "math::adds"}, 0},
      {{"slow"}, 0},  // ignored cases alone never fail a run
      {{"check::holds", "--test-threads", "1"}, 0},
      {{"--include-ignored", "slow"}, 0},
      {{"--exact", "nothing"}, 0},
      {{"--exact", "math::adds", "io::throws_int"}, 101},
  };
  for (const auto& [args, status] : table) {
    const SessionRun run = run_in_process(sample_registry(), args);
    EXPECT_EQ(run.status, status) << run.out;
  }
  // "slow" selects only the two ignored cases: 0 passed, 2 ignored, 6 filtered out.
  const SessionRun only_ignored = run_in_process(sample_registry(), {"slow"});
  EXPECT_NE(only_ignored.out.find("test result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; "
                                  "6 filtered out;"),
            std::string::npos)
      << only_ignored.out;
}

TEST(PrettyOutput, ColourOnlyWhereAsked) {
  struct Row {
    std::vector<std::string_view> args;
    bool terminal;
    FakeEnvironment environment;
    bool coloured;
  };
  // Each row gives the arguments, the terminal flag, the environment and whether colour is
  // expected. Without a --color flag, colour follows the terminal flag. JSON output is never
  // coloured. A TERM of dumb, an empty TERM or no TERM at all means no colour, even with always.
  const std::vector<Row> table = {
      {{"--color", "always"}, false, kColourTerminal, true},
      {{"--color", "never"}, true, kColourTerminal, false},
      {{}, true, kColourTerminal, true},
      {{}, false, kColourTerminal, false},
      {{"-q"}, true, kColourTerminal, true},
      {{"--format", "json", "--color", "always"}, true, kColourTerminal, false},
      // A terminal without colours gets none, even when asked (as libtest through terminfo).
      {{"--color", "always"}, true, {{"TERM", "dumb"}}, false},
      {{"--color", "always"}, true, {}, false},
      {{}, true, {{"TERM", ""}}, false},
  };
  for (const Row& row : table) {
    std::vector<std::string_view> args = row.args;
    // "--exact math::adds" is added to every row, so each run prints one passing case.
    args.insert(args.end(), {"--exact", "math::adds"});
    const SessionRun run = run_in_process(sample_registry(), args, row.terminal, row.environment);
    // Colour is detected by any CSI sequence, ESC followed by '['.
    EXPECT_EQ(run.out.find("\x1b[") != std::string::npos, row.coloured)
        << testing::PrintToString(run.out);
  }
}

TEST(Listing, PlainAndTerseLists) {
  // The terse format prints no summary line. In the last row, "--skip ::" skips every name, since
  // all contain "::", and with -q nothing is printed.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> table = {
      {{"--list", "math"},
       "math::adds: test\nmath::divides_by_zero: test\n\n2 tests, 0 benchmarks\n"},
      {{"--list", "--exact", "math::adds"}, "math::adds: test\n\n1 test, 0 benchmarks\n"},
      {{"--list", "nothing"}, "0 tests, 0 benchmarks\n"},
      {{"--list", "--ignored"},
       "slow::disabled_with_reason: test\nslow::disabled_without_reason: test\n\n"
       "2 tests, 0 benchmarks\n"},
      {{"--list", "--format", "terse", "io"},
       "io::throws_int: test\nio::throws_runtime_error: test\n"},
      {{"--list", "-q", "--skip", "::", "x"}, ""},
  };
  for (const auto& [args, expected] : table) {
    const SessionRun run = run_in_process(sample_registry(), args);
    // Listing exits with 0 whatever it selects.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
  }
}

std::vector<JsonValue> parse_json_lines(const std::string& text) {
  std::vector<JsonValue> events;
  for (const std::string& line : lines_of(text)) {
    try {
      events.push_back(parse_json(line));
    } catch (const JsonError& error) {
      // A bad line is reported but parsing goes on, so the size assertions that follow catch the
      // missing event.
      ADD_FAILURE() << "not JSON (" << error.what() << "): " << testing::PrintToString(line);
    }
  }
  return events;
}

TEST(Listing, JsonDiscoveryCarriesWhereCasesStand) {
  // "slow" and "adds" together select three cases. That gives discovery, three discovered events
  // and completed: five events.
  const SessionRun run =
      run_in_process(sample_registry(), {"--list", "--format", "json", "slow", "adds"});
  const std::vector<JsonValue> events = parse_json_lines(run.out);
  ASSERT_EQ(events.size(), 5u) << run.out;
  EXPECT_EQ(events[0].at("event").string(), "discovery");
  std::vector<std::string> names;
  // Events 1 to 3 are the discovered cases, expected in name order.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].at("event").string(), "discovered");
    names.push_back(events[i].at("name").string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"math::adds", "slow::disabled_with_reason",
                                             "slow::disabled_without_reason"}));
  // events[2] is slow::disabled_with_reason. Its end column is 4 + 26, as computed by entry() in
  // sample_cases.cpp.
  const JsonValue& disabled = events[2];
  EXPECT_TRUE(disabled.at("ignore").boolean());
  EXPECT_EQ(disabled.at("ignore_message").string(), kReason);
  EXPECT_EQ(disabled.at("source_path").string(), "tests/sample_cases.cpp");
  EXPECT_EQ(disabled.at("start_line").number(), 10);
  EXPECT_EQ(disabled.at("start_col").number(), 4);
  EXPECT_EQ(disabled.at("end_line").number(), 10);
  EXPECT_EQ(disabled.at("end_col").number(), 4 + 26);
  EXPECT_FALSE(events[1].at("ignore").boolean());
  EXPECT_EQ(events[4].at("event").string(), "completed");
  EXPECT_EQ(events[4].at("tests").number(), 3);
  EXPECT_EQ(events[4].at("ignored").number(), 2);
}

TEST(JsonOutput, EveryLineParsesAndCarriesTextsExactly) {
  const SessionRun run =
      run_in_process(sample_registry(), {"--format", "json", "--test-threads", "3"});
  EXPECT_EQ(run.status, 101);
  const std::vector<JsonValue> events = parse_json_lines(run.out);
  // One suite start, a started and an end event for each of the 8 cases, and one suite end: 1 + 16
  // + 1 = 18.
  ASSERT_EQ(events.size(), 1u + 2 * 8 + 1) << run.out;

  EXPECT_EQ(events.front().at("type").string(), "suite");
  EXPECT_EQ(events.front().at("event").string(), "started");
  EXPECT_EQ(events.front().at("test_count").number(), 8);

  std::vector<std::string> started;
  std::map<std::string, const JsonValue*> ended;
  // Skips the two suite events. An end event is stored by name, so a started event seen afterwards
  // is flagged.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const JsonValue& event = events[i];
    EXPECT_EQ(event.at("type").string(), "test");
    const std::string& name = event.at("name").string();
    if (event.at("event").string() == "started") {
      EXPECT_FALSE(ended.contains(name)) << name << " ended before it started";
      started.push_back(name);
    } else {
      ended[name] = &event;
    }
  }
  std::vector<std::string> by_name;
  for (const auto& entry : sample_registry()) by_name.emplace_back(entry.name);
  std::ranges::sort(by_name);
  // Even with three threads, the starts come in name order, since no sample case sets an expected
  // time.
  EXPECT_EQ(started, by_name);
  ASSERT_EQ(ended.size(), 8u);

  const std::map<std::string, std::pair<std::string, std::optional<std::string>>> expected = {
      {"math::adds", {"ok", std::nullopt}},
      {"math::divides_by_zero", {"failed", tricky_text_in_json()}},
      {"io::throws_runtime_error", {"failed", std::string(kRuntimeErrorText)}},
      {"io::throws_int", {"failed", std::string(kForeignExceptionText)}},
      {"slow::disabled_with_reason", {"ignored", std::string(kReason)}},
      {"slow::disabled_without_reason", {"ignored", std::nullopt}},
      {"check::holds", {"ok", std::nullopt}},
      {"check::trips", {"failed", std::string(kTrippedText)}},
  };
  for (const auto& [name, outcome] : expected) {
    SCOPED_TRACE(name);
    const JsonValue& event = *ended.at(name);
    EXPECT_EQ(event.at("event").string(), outcome.first);
    // A message is present only where there is a text, so ignoring without a reason adds none.
    ASSERT_EQ(event.has("message"), outcome.second.has_value());
    if (outcome.second) {
      EXPECT_EQ(event.at("message").string(), *outcome.second);
    }
    // Where libtest consumers look: the whole block, ending in a line feed.
    const bool failed = outcome.first == "failed";
    ASSERT_EQ(event.has("stdout"), failed);
    if (failed) {
      // The stdout block is the message plus a line feed. math::divides_by_zero also gets its site
      // line.
      std::string block = *outcome.second + "\n";
      if (name == "math::divides_by_zero") block += "\nat " + tricky_failure_site() + "\n";
      EXPECT_EQ(event.at("stdout").string(), block);
    }
    // Ignored cases never ran, so they carry no exec_time.
    EXPECT_EQ(event.has("exec_time"), outcome.first != "ignored");
    if (event.has("exec_time")) {
      EXPECT_GE(event.at("exec_time").number(), 0.0);
    }
  }

  const JsonValue& suite = events.back();
  EXPECT_EQ(suite.at("type").string(), "suite");
  EXPECT_EQ(suite.at("event").string(), "failed");
  EXPECT_EQ(suite.at("passed").number(), 2);
  EXPECT_EQ(suite.at("failed").number(), 4);
  EXPECT_EQ(suite.at("ignored").number(), 2);
  EXPECT_EQ(suite.at("measured").number(), 0);
  // No filter was given, so nothing is filtered out.
  EXPECT_EQ(suite.at("filtered_out").number(), 0);
  EXPECT_GE(suite.at("exec_time").number(), 0.0);
}

TEST(JsonOutput, APassingRunEndsOk) {
  const SessionRun run = run_in_process(sample_registry(), {"--format", "json", "adds"});
  const std::vector<JsonValue> events = parse_json_lines(run.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("event").string(), "ok");
  // "adds" matches only math::adds, leaving 7 filtered out.
  EXPECT_EQ(events.back().at("filtered_out").number(), 7);
}

// The body of all three start-order cases. Only the last entry gives the sixth field,
// std::chrono::seconds(3).
void returns() {}

// Sorted by name, as a registry is; the last waits out a limit by design.
constexpr runner::TestCaseEntry kStartOrderRegistry[] = {
    {"a_quick", false, std::nullopt, {}, &runner::run_case<&returns>},
    {"b_quick", false, std::nullopt, {}, &runner::run_case<&returns>},
    {"z_waits_out_a_limit",
     false,
     std::nullopt,
     {},
     &runner::run_case<&returns>,
     std::chrono::seconds(3)},
};

std::vector<std::string> started_names(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> with_json = {"--format", "json"};
  with_json.insert(with_json.end(), args.begin(), args.end());
  const SessionRun run = run_in_process(kStartOrderRegistry, with_json);
  std::vector<std::string> names;
  for (const JsonValue& event : parse_json_lines(run.out)) {
    // Keeps only the test started events, in the order they were printed.
    if (event.at("type").string() == "test" && event.at("event").string() == "started") {
      names.push_back(event.at("name").string());
    }
  }
  return names;
}

// With several threads the case expected to take longest starts first, so
// that the short ones run beside it; one thread keeps libtest's name order.
TEST(StartOrder, LongCasesFirstWhenSeveralRunAtOnce) {
  // With two threads, and with no thread flag at all, z_waits_out_a_limit is expected to start
  // first.
  EXPECT_EQ(started_names({"--test-threads", "2"}),
            (std::vector<std::string>{"z_waits_out_a_limit", "a_quick", "b_quick"}));
  EXPECT_EQ(started_names({}),
            (std::vector<std::string>{"z_waits_out_a_limit", "a_quick", "b_quick"}));
  // With one thread the start order is plain name order.
  EXPECT_EQ(started_names({"--test-threads", "1"}),
            (std::vector<std::string>{"a_quick", "b_quick", "z_waits_out_a_limit"}));
}

// What xmllint says about a file: its status and what it printed.
ChildResult xmllint(const std::vector<std::string>& args) {
  MonitoredChild child(ChildCommand(XMLLINT_PATH, args));
  // Waits up to 30 s. No result means xmllint did not finish, which throws so the test fails.
  std::optional<ChildResult> result = child.finish(30s);
  if (!result) throw std::runtime_error("xmllint did not finish");
  return *result;
}

std::string xpath(const std::string& file, const std::string& expression) {
  const ChildResult result = xmllint({"--xpath", expression, file});
  std::string text = result.out;
  if (text.ends_with('\n')) text.pop_back();  // xmllint ends what it prints with one
  return text;
}

TEST(JunitOutput, WellFormedReportWithTextsXmlCanCarry) {
  // An empty XMLLINT_PATH means the tool is absent, so the test is skipped.
  if (std::string_view(XMLLINT_PATH).empty()) GTEST_SKIP() << "xmllint was not found";
  const SessionRun run = run_in_process(sample_registry(), {"--format", "junit"});
  EXPECT_EQ(run.status, 101);
  const TempDir dir;
  const std::string file = (dir.path() / "report.xml").string();
  // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of the
  // statement, before xmllint reads the file.
  std::ofstream(file, std::ios::binary) << run.out;

  const ChildResult lint = xmllint({"--noout", file});
  // With --noout, exit status 0 means the file is well-formed.
  ASSERT_TRUE(test_support::exited_with(lint, 0)) << lint.err << "\n" << run.out;
  EXPECT_EQ(xpath(file, "count(/testsuites/testsuite/testcase)"), "8");
  EXPECT_EQ(xpath(file, "string(/testsuites/testsuite/@tests)"), "8");
  EXPECT_EQ(xpath(file, "string(/testsuites/testsuite/@failures)"), "4");
  EXPECT_EQ(xpath(file, "string(/testsuites/testsuite/@skipped)"), "2");
  EXPECT_EQ(xpath(file, "count(//testcase[failure])"), "4");
  EXPECT_EQ(xpath(file, "string(//testcase[@name='math::divides_by_zero']/failure)"),
            tricky_text_in_xml());
  // The message attribute holds only the first line of the failure text.
  EXPECT_EQ(xpath(file, "string(//testcase[@name='math::divides_by_zero']/failure/@message)"),
            "assertion `left == right` failed: say \"hi\" to C:\\dir");
  EXPECT_EQ(xpath(file, "string(//testcase[@name='io::throws_int']/@classname)"), "sample_cases");
  EXPECT_EQ(xpath(file, "string(//testcase[@name='slow::disabled_with_reason']/skipped/@message)"),
            kReason);
  EXPECT_EQ(xpath(file, "count(//testcase[@name='slow::disabled_without_reason']/skipped)"), "1");
  // A passing case has no child elements.
  EXPECT_EQ(xpath(file, "count(//testcase[@name='math::adds']/*)"), "0");
  // As libtest: the failed case's block in its <system-out>, and empty streams for the suite.
  EXPECT_EQ(xpath(file, "string(//testcase[@name='math::divides_by_zero']/system-out)"),
            tricky_text_in_xml() + "\n\nat " + tricky_failure_site() + "\n");
  // Only the four failed cases carry a system-out.
  EXPECT_EQ(xpath(file, "count(//testcase[system-out])"), "4");
  // The suite has exactly one system-out and one system-err, both with no content.
  EXPECT_EQ(xpath(file, "count(/testsuites/testsuite/system-out[not(node())])"), "1");
  EXPECT_EQ(xpath(file, "count(/testsuites/testsuite/system-err[not(node())])"), "1");
}

}  // namespace
}  // namespace runner_test
