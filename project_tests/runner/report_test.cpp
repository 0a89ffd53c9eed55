// What a run shows beyond the verdicts, through whole in-process runs: failure
// blocks with their site and diagnosis, bounded texts, durations and time
// limits, orders, fail-fast, the log file, and the settings cases are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "failure_block.h"
#include "log_file_failures.h"
#include "sample_cases.h"
#include "test_support/files.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using test_support::JsonValue;
using test_support::parse_json;
using test_support::TempDir;

// Parses each line of JSON-format output as one event, in output order; the format puts one event
// per line.
std::vector<JsonValue> json_events(const std::string& text) {
  std::vector<JsonValue> events;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) events.push_back(parse_json(line));
  return events;
}

// The "ok"/"failed"/"ignored" event of the named case.
JsonValue result_event(const std::string& text, std::string_view name) {
  for (JsonValue& event : json_events(text)) {
    if (event.has("name") && event.at("name").string() == name &&
        event.at("event").string() != "started") {
      return event;
    }
  }
  throw std::runtime_error("no result event for " + std::string(name) + " in:\n" + text);
}

// Names of the started test events in the order they were printed, which is the order the cases
// ran in with one thread.
std::vector<std::string> started_names(const std::string& json) {
  std::vector<std::string> names;
  for (const JsonValue& event : json_events(json)) {
    if (event.at("type").string() == "test" && event.at("event").string() == "started") {
      names.push_back(event.at("name").string());
    }
  }
  return names;
}

// Every failure site starts after a blank line with this file's path; the line number after the
// colon is left unmatched.
const std::string kSiteStart = "\n\nat project_tests/runner/sample_cases.cpp:";

// Each format must give the same order: the case's text, a blank line, the site, then the
// diagnosis.
TEST(FailureBlock, TextThenSiteThenDiagnosisInEveryFormat) {
  const std::string tail = std::string(kDiagnosis) + "\n";
  const SessionRun pretty =
      run_in_process(report_registry(), {"--exact", "report::diagnosed", "--test-threads", "1"});
  EXPECT_EQ(pretty.status, 101);
  const std::size_t block =
      pretty.out.find("---- report::diagnosed stdout ----\nshort text" + kSiteStart);
  ASSERT_NE(block, std::string::npos) << pretty.out;
  // Searching from the block's start makes the diagnosis come after the text and site, with the
  // failures list straight after it.
  EXPECT_NE(pretty.out.find(tail + "\n\nfailures:\n    report::diagnosed\n", block),
            std::string::npos)
      << pretty.out;

  const SessionRun terse =
      run_in_process(report_registry(), {"-q", "--exact", "report::diagnosed"});
  EXPECT_NE(terse.out.find("short text" + kSiteStart), std::string::npos) << terse.out;
  EXPECT_NE(terse.out.find(tail), std::string::npos) << terse.out;

  const SessionRun json =
      run_in_process(report_registry(), {"--format", "json", "--exact", "report::diagnosed"});
  const JsonValue event = result_event(json.out, "report::diagnosed");
  // In JSON the message holds only the failure text, while stdout holds text, site and diagnosis
  // together.
  EXPECT_EQ(event.at("message").string(), "short text");
  const std::string stdout_text = event.at("stdout").string();
  EXPECT_TRUE(stdout_text.starts_with("short text" + kSiteStart)) << stdout_text;
  EXPECT_TRUE(stdout_text.ends_with(tail)) << stdout_text;

  const SessionRun junit =
      run_in_process(report_registry(), {"--format", "junit", "--exact", "report::diagnosed"});
  // JUnit XML writes each newline as &#10;, so the blank line before the site appears as two
  // entities in a row.
  EXPECT_NE(junit.out.find("<system-out>short text&#10;&#10;at project_tests/runner/"),
            std::string::npos)
      << junit.out;
  EXPECT_NE(junit.out.find("run 1: /bin/tool poll&#10;ended: exit code 3&#10;</system-out>"),
            std::string::npos)
      << junit.out;
}

TEST(FailureBlock, APassingCaseShowsNothingOfItsDiagnosis) {
  // Even with --show-output, a passing case's diagnosis and any stdout block stay hidden in all
  // four formats.
  for (const std::string_view format : {"pretty", "terse", "json", "junit"}) {
    const SessionRun run = run_in_process(
        report_registry(), {"--format", format, "--show-output", "report::diagnosed_passes"});
    EXPECT_EQ(run.status, 0) << format;
    EXPECT_EQ(run.out.find("should never show"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("stdout"), std::string::npos) << run.out;
  }
}

// 200,000 bytes of text: by default 64 KiB of it are shown, a limit of 1,000
// shows its first and last 500 bytes around a marker, 0 shows it whole.
TEST(FailureTextLimit, BoundsWhatEveryFormatShowsOfOneCase) {
  // A limit of 1,000 keeps 500 bytes in front and 500 behind: "START" plus 495 x's, then 497 y's
  // plus "END", with 200,000 - 1,000 = 199,000 counted in the marker.
  const std::string cut_to_1000 = "START" + std::string(495, 'x') +
                                  "\n[... 199000 bytes left out ...]\n" + std::string(497, 'y') +
                                  "END";
  struct Row {
    std::vector<std::string_view> limit;
    std::size_t shown;  // bytes of the text shown, marker included
  };
  const std::vector<Row> rows = {
      {{}, 65536 + std::string_view("\n[... 134464 bytes left out ...]\n").size()},
      {{"--failure-text-limit", "1000"}, cut_to_1000.size()},
      {{"--failure-text-limit", "0"}, big_text().size()},
  };
  for (const Row& row : rows) {
    for (const std::string_view format : {"pretty", "terse", "json", "junit"}) {
      std::vector<std::string_view> args = {"--format", format, "--exact", "report::big_text"};
      args.insert(args.end(), row.limit.begin(), row.limit.end());
      SCOPED_TRACE(std::string(format) + " " + std::to_string(row.shown));
      const SessionRun run = run_in_process(report_registry(), args);
      EXPECT_EQ(run.status, 101);
      // Text, block and (JUnit) message each hold it once at most: bounded.
      EXPECT_LT(run.out.size(), 3 * row.shown + 2000);
      EXPECT_GE(run.out.size(), row.shown);
      EXPECT_NE(run.out.find("START"), std::string::npos);
      EXPECT_NE(run.out.find("END"), std::string::npos);
      if (format == "json") {
        const JsonValue event = result_event(run.out, "report::big_text");
        EXPECT_EQ(event.at("message").string().size(), row.shown);
        // The row is picked by its shown size; only the cut and the whole text have an exact
        // expected message.
        if (row.shown == cut_to_1000.size()) {
          EXPECT_EQ(event.at("message").string(), cut_to_1000);
          EXPECT_TRUE(event.at("stdout").string().starts_with(cut_to_1000 + kSiteStart));
        }
        if (row.shown == big_text().size()) {
          EXPECT_EQ(event.at("message").string(), big_text());
        }
      }
    }
  }
}

// A cut never splits a character: the shown text stays valid UTF-8.
TEST(FailureTextLimit, CutsBetweenCharacters) {
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";  // 200 bytes of 'é'
  // With limit 11 on two-byte characters, 4 bytes stay in front and 6 behind, 10 in all, so 190
  // are left out; "abcdefghij" with 4 keeps "ab" and "ij"; a limit equal to the length, or 0,
  // leaves the text whole.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {accents, 11, "\xC3\xA9\xC3\xA9\n[... 190 bytes left out ...]\n\xC3\xA9\xC3\xA9\xC3\xA9"},
      {accents, 200, accents},
      {accents, 0, accents},
      {"abcdefghij", 4, "ab\n[... 6 bytes left out ...]\nij"},
  };
  for (const auto& [text, limit, shown] : rows) {
    EXPECT_EQ(runner::bounded_text(text, limit), shown) << limit;
  }
}

// The binary's own options reach its cases from the command line, else from
// their variables; an empty variable is no value.
TEST(ExtraOptions, FromTheCommandLineOrTheEnvironment) {
  // depth and mode are what report::records_options saw; nullopt means no value reached the case.
  struct Row {
    std::vector<std::string_view> args;
    FakeEnvironment environment;
    std::optional<std::string> depth;
    std::optional<std::string> mode;
  };
  // --depth=2 wins over SAMPLE_DEPTH=7, an empty SAMPLE_DEPTH gives no value, and "+0" reaches the
  // case exactly as written.
  const std::vector<Row> rows = {
      {{}, {}, std::nullopt, std::nullopt},
      {{"--depth", "3"}, {}, "3", std::nullopt},
      {{}, {{"SAMPLE_DEPTH", "7"}}, "7", std::nullopt},
      {{}, {{"SAMPLE_DEPTH", ""}}, std::nullopt, std::nullopt},
      {{"--depth=2"}, {{"SAMPLE_DEPTH", "7"}}, "2", std::nullopt},
      {{"--mode", "slow", "--depth", "+0"}, {}, "+0", "slow"},
  };
  for (const Row& row : rows) {
    std::vector<std::string_view> args = row.args;
    args.insert(args.end(), {"--exact", "report::records_options"});
    const SessionRun run = run_in_process(report_registry(), args, false, row.environment);
    ASSERT_EQ(run.status, 0) << run.err;
    // Read after each run, before the next run_in_process call.
    const RecordedOptions seen = recorded_options();
    EXPECT_EQ(seen.depth, row.depth) << run.out;
    EXPECT_EQ(seen.mode, row.mode);
  }
}

// Each bad variable ends the run with status 101, a single "error:" line on standard error and
// nothing at all on standard output.
TEST(Environment, WrongValuesGetOneErrorLine) {
  const std::vector<std::pair<FakeEnvironment, std::string>> rows = {
      {{{"SAMPLE_DEPTH", "deep"}},
       "SAMPLE_DEPTH must be a number (error: invalid digit found in string)"},
      {{{"RUST_TEST_THREADS", "0"}}, "RUST_TEST_THREADS is `0`, should be a positive integer."},
      {{{"RUST_TEST_TIME_INTEGRATION", "abc"}},
       "Duration variable RUST_TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
       "comma, but got abc"},
      {{{"RUST_TEST_TIME_INTEGRATION", "a,1"}},
       "Duration value in variable RUST_TEST_TIME_INTEGRATION is expected to be a number, but got "
       "a"},
      {{{"RUST_TEST_TIME_INTEGRATION", "5,1"}},
       "Test execution warn time should be less or equal to the critical time"},
      {{{"RUST_TEST_SHUFFLE_SEED", "x"}}, "RUST_TEST_SHUFFLE_SEED is `x`, should be a number."},
  };
  for (const auto& [environment, message] : rows) {
    const SessionRun run =
        run_in_process(report_registry(), {"--report-time", "report::naps"}, false, environment);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "error: " + message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// without_times masks each duration, as <T> after a verdict and as T in the summary line, so the
// texts can be compared whole.
TEST(Durations, ReportTimeShowsThemAndEnsureTimeFailsASlowCase) {
  const SessionRun shown = run_in_process(
      sample_registry(), {"--report-time", "--test-threads", "1", "math", "slow::disabled_with"});
  EXPECT_NE(without_times(shown.out).find("test math::adds ... ok <T>\n"
                                          "test math::divides_by_zero ... FAILED <T>\n"
                                          "test slow::disabled_with_reason ... ignored, waits for "
                                          "the fixture rewrite\n"),
            std::string::npos)
      << shown.out;

  // report::naps sleeps 30 ms: past a 10 ms critical time, far below 20 s.
  const FakeEnvironment tight = {{"RUST_TEST_TIME_INTEGRATION", "0,10"}};
  const SessionRun slow =
      run_in_process(report_registry(), {"--ensure-time", "report::naps"}, false, tight);
  EXPECT_EQ(slow.status, 101);
  // The failures heading is printed twice, once before the failure blocks and once before the
  // names; report_registry's other 7 cases are filtered out.
  EXPECT_EQ(without_times(slow.out),
            "\nrunning 1 test\n"
            "test report::naps ... FAILED (time limit exceeded) <T>\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n    report::naps\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 7 filtered out; "
            "finished in T\n\n");
  const SessionRun slow_json = run_in_process(
      report_registry(), {"--ensure-time", "--format", "json", "report::naps"}, false, tight);
  const JsonValue event = result_event(slow_json.out, "report::naps");
  EXPECT_EQ(event.at("event").string(), "failed");
  EXPECT_EQ(event.at("reason").string(), "time limit exceeded");
  // exec_time is in seconds, so it must be at least the 10 ms critical time.
  EXPECT_GE(event.at("exec_time").number(), 0.010);

  // A 10 s warn and 20 s critical time leave the 30 ms nap well inside, so the case passes.
  const SessionRun relaxed = run_in_process(report_registry(), {"--ensure-time", "report::naps"},
                                            false, {{"RUST_TEST_TIME_INTEGRATION", "10000,20000"}});
  EXPECT_EQ(relaxed.status, 0) << relaxed.out;
  // Without --ensure-time a slow case passes.
  EXPECT_EQ(
      run_in_process(report_registry(), {"--report-time", "report::naps"}, false, tight).status, 0);
}

TEST(Order, ShuffleSeedIsShownAndRepeatsTheOrder) {
  // --include-ignored makes all 8 cases start, so both runs list the same names to compare.
  const std::vector<std::string_view> seeded = {"--shuffle-seed", "42", "--format", "json",
                                                "--include-ignored"};
  const SessionRun first = run_in_process(sample_registry(), seeded);
  const SessionRun again = run_in_process(sample_registry(), seeded);
  EXPECT_EQ(json_events(first.out).front().at("shuffle_seed").number(), 42);
  EXPECT_EQ(started_names(first.out), started_names(again.out));
  // Seed 42 must really reorder the names, or the repeat check would hold without any shuffle.
  EXPECT_FALSE(std::ranges::is_sorted(started_names(first.out)));

  // A random seed is shown so that the order can be had again.
  const SessionRun random = run_in_process(sample_registry(), {"--shuffle", "--test-threads", "1"});
  // The shuffled output must begin with this line, and its 32 characters come before the seed,
  // which runs up to the first ')'.
  const std::size_t at = random.out.find("\nrunning 8 tests (shuffle seed: ");
  ASSERT_EQ(at, 0u) << random.out;
  const std::string seed = random.out.substr(32, random.out.find(')') - 32);
  const SessionRun replayed =
      run_in_process(sample_registry(), {"--shuffle-seed", seed, "--test-threads", "1"});
  // Replaying the shown seed must give the same output apart from times.
  EXPECT_EQ(without_times(replayed.out), without_times(random.out));

  // Without a seed, the order of the names.
  const SessionRun plain = run_in_process(sample_registry(), {"--format", "json"});
  EXPECT_TRUE(std::ranges::is_sorted(started_names(plain.out)));
  EXPECT_FALSE(json_events(plain.out).front().has("shuffle_seed"));
}

// With one thread, no case starts after check::trips fails, so the summary counts only the two
// cases that ran.
TEST(FailFast, NoCaseStartsAfterTheFirstFailure) {
  const SessionRun run = run_in_process(sample_registry(), {"--fail-fast", "--test-threads", "1"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(
      without_times(run.out).starts_with("\nrunning 8 tests\n"
                                         "test check::holds ... ok\n"
                                         "test check::trips ... FAILED\n"
                                         "\nfailures:\n"))
      << run.out;
  EXPECT_EQ(run.out.find("io::"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored;"), std::string::npos);
}

// One line per case in name order: "ok", "failed", or for an ignored case "ignored" with its
// reason after a colon when it has one.
TEST(LogFile, OneLinePerCaseBesideTheReport) {
  const TempDir dir;
  const std::string path = (dir.path() / "run.log").string();
  const SessionRun run =
      run_in_process(sample_registry(), {"--logfile", path, "--test-threads", "1", "-q"});
  EXPECT_EQ(run.status, 101);
  std::ifstream file(path, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log,
            "ok check::holds\n"
            "failed check::trips\n"
            "failed io::throws_int\n"
            "failed io::throws_runtime_error\n"
            "ok math::adds\n"
            "failed math::divides_by_zero\n"
            "ignored: waits for the fixture rewrite slow::disabled_with_reason\n"
            "ignored slow::disabled_without_reason\n");
  EXPECT_NE(run.out.find("test result: FAILED."), std::string::npos);

  // The unopenable targets and their messages come from the platform's own log_file_failures.
  for (const auto& [target, message] : log_file_failures(dir.path())) {
    const SessionRun broken = run_in_process(sample_registry(), {"--logfile", target, "adds"});
    EXPECT_EQ(broken.status, 101);
    EXPECT_EQ(broken.err, "error: " + message + "\n");
  }
}

// The path is UTF-8 on every system: a name outside ASCII is the name the file gets.
TEST(LogFile, AtAPathOutsideAscii) {
  const TempDir dir;
  // The name holds characters outside ASCII; its UTF-8 bytes are passed to the runner as a plain
  // string.
  const std::filesystem::path file = dir.path() / std::filesystem::path(u8"j\u00f6rnal \u2713.log");
  const std::u8string utf8 = file.u8string();
  const SessionRun run =
      run_in_process(sample_registry(),
                     {"--logfile", std::string(utf8.begin(), utf8.end()), "--exact", "math::adds"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Exactly one entry must appear, under the very name built here.
  EXPECT_EQ(test_support::entries_of(dir.path()), std::vector<std::filesystem::path>{file});
  EXPECT_EQ(test_support::read_whole_file(file), "ok math::adds\n");
}

// Cases mostly wait on their children: by default all of them start at once.
TEST(Threads, EveryCaseStartsAtOnceByDefault) {
  // The three meet:: cases must all be running at one moment; most_met_at_once gives the largest
  // number that were.
  const SessionRun run = run_in_process(report_registry(), {"meet::"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(most_met_at_once(), 3);
}

// libtest's terse layout: a failed case on a line of its own, the progress count
// before it, and a blank line more before the names.
TEST(TerseOutput, LayoutByteForByte) {
  // A passing case prints a dot with the count of cases done, so check::holds shows ". 1/8" and
  // math::adds ". 5/8" after three failures; each ignored case prints an "i".
  const SessionRun run = run_in_process(sample_registry(), {"-q", "--test-threads", "1"});
  EXPECT_EQ(without_times(run.out),
            "\nrunning 8 tests\n"
            ". 1/8\n"
            "check::trips --- FAILED\n"
            "io::throws_int --- FAILED\n"
            "io::throws_runtime_error --- FAILED\n"
            ". 5/8\n"
            "math::divides_by_zero --- FAILED\n"
            "ii\n"
            "failures:\n\n"
            "---- check::trips stdout ----\n" +
                std::string(kTrippedText) +
                "\n\n"
                "---- io::throws_int stdout ----\n" +
                std::string(kForeignExceptionText) +
                "\n\n"
                "---- io::throws_runtime_error stdout ----\n" +
                std::string(kRuntimeErrorText) +
                "\n\n"
                "---- math::divides_by_zero stdout ----\n" +
                std::string(kTrickyText) + "\n\nat " + tricky_failure_site() +
                "\n\n"
                "\nfailures:\n"
                "    check::trips\n"
                "    io::throws_int\n"
                "    io::throws_runtime_error\n"
                "    math::divides_by_zero\n"
                "\ntest result: FAILED. 2 passed; 4 failed; 2 ignored; 0 measured; 0 filtered out; "
                "finished in T\n\n");
}

// The successes heading appears twice, the second time with the passed names, before the failures.
TEST(ShowOutput, ListsThePassedCases) {
  const SessionRun run =
      run_in_process(sample_registry(), {"--show-output", "--test-threads", "1", "check"});
  EXPECT_NE(run.out.find("test check::trips ... FAILED\n"
                         "\nsuccesses:\n"
                         "\nsuccesses:\n    check::holds\n"
                         "\nfailures:\n\n---- check::trips stdout ----\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace runner_test
