/*
 * Builds the case registries, extra options and helpers that the session tests drive through
 * runner::run_session in process. Each case body is a plain function wrapped by runner::run_case:
 * it passes by returning and fails by throwing a CaseFailure, a std::runtime_error or an int.
 * report::records_options and the meet cases leave results under g_mutex, and recorded_options and
 * most_met_at_once read and reset those results, so call them after the run that set them.
 * run_in_process collects what a session prints into strings and answers environment lookups from
 * a map.
 */
#include "sample_cases.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "runner/case_failure.h"
#include "runner/case_report.h"
#include "session.h"

namespace runner_test {
namespace {

using runner::TestCaseEntry;

void adds() {}
// Captured once at namespace scope, so the reported site is this line, and tricky_failure_site
// rebuilds the same line number from it.
const std::source_location kTrickyWhere = std::source_location::current();
void divides_by_zero() {
  // Passing kTrickyWhere instead of the default location makes the printed site match
  // tricky_failure_site().
  throw runner::CaseFailure(std::string(kTrickyText), kTrickyWhere);
}
void throws_runtime_error() {
  throw std::runtime_error(std::string(kRuntimeErrorText));
}
void throws_int() {
  // An int is not a std::exception, so the session tests expect the runner's own
  // kForeignExceptionText here.
  throw 7;
}
void empty_body() {}
void check_trips() {
  throw std::runtime_error(std::string(kTrippedText));
}

TestCaseEntry entry(std::string_view name, runner::RunFunction run) {
  TestCaseEntry made;
  made.name = name;
  // Every entry gets the same path and start position. The end column is 4 plus the name length,
  // so "slow::disabled_with_reason" (26 characters) ends at column 30, as the JSON discovery test
  // checks.
  made.source = {"tests/sample_cases.cpp", 10, 4, 10, static_cast<unsigned>(4 + name.size())};
  made.run = run;
  return made;
}

TestCaseEntry disabled(TestCaseEntry made, std::optional<std::string_view> reason) {
  made.disabled = true;
  made.reason = reason;
  return made;
}

// The order here is the order the header documents, and the tests depend on it.
const std::array kRegistry = {
    entry("math::adds", &runner::run_case<&adds>),
    entry("math::divides_by_zero", &runner::run_case<&divides_by_zero>),
    entry("io::throws_runtime_error", &runner::run_case<&throws_runtime_error>),
    entry("io::throws_int", &runner::run_case<&throws_int>),
    disabled(entry("slow::disabled_with_reason", &runner::run_case<&empty_body>), kReason),
    disabled(entry("slow::disabled_without_reason", &runner::run_case<&empty_body>), std::nullopt),
    entry("check::holds", &runner::run_case<&adds>),
    entry("check::trips", &runner::run_case<&check_trips>),
};

void big_text_fails() {
  throw runner::CaseFailure(big_text());
}
void diagnosed() {
  runner::add_diagnosis(std::string(kDiagnosis));
  throw runner::CaseFailure("short text");
}
void hostile() {
  runner::add_diagnosis(std::string(kHostileDiagnosis));
  throw runner::CaseFailure(std::string(kHostileText));
}
void diagnosed_passes() {
  // The diagnosis comes from a passing case, and its text says it must never appear in a report.
  runner::add_diagnosis("should never show");
}

std::mutex g_mutex;
std::condition_variable g_changed;
RecordedOptions g_options;
// g_meeting counts the meets bodies currently inside, and g_most_met keeps the highest count until
// most_met_at_once takes it.
int g_meeting = 0;
int g_most_met = 0;

void records_options() {
  const std::lock_guard lock(g_mutex);
  // Copies each view into an owned string, so what is kept does not depend on the storage the view
  // points into.
  const auto copy = [](std::optional<std::string_view> value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::string(*value);
  };
  g_options = {copy(runner::option_value("depth")), copy(runner::option_value("mode"))};
}
void naps() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
void meets() {
  std::unique_lock lock(g_mutex);
  // The increment happens before the comparison, so the peak counts this case too.
  g_most_met = std::max(g_most_met, ++g_meeting);
  g_changed.notify_all();
  // Waits at most 10 s for three cases to be inside at once, and passes either way.
  g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_meeting >= 3; });
  --g_meeting;
}

const std::array kReportRegistry = {
    entry("report::big_text", &runner::run_case<&big_text_fails>),
    entry("report::diagnosed", &runner::run_case<&diagnosed>),
    entry("report::diagnosed_passes", &runner::run_case<&diagnosed_passes>),
    entry("report::records_options", &runner::run_case<&records_options>),
    entry("report::naps", &runner::run_case<&naps>),
    entry("meet::a", &runner::run_case<&meets>),
    entry("meet::b", &runner::run_case<&meets>),
    entry("meet::c", &runner::run_case<&meets>),
};

}  // namespace

std::span<const TestCaseEntry> sample_registry() {
  return kRegistry;
}

std::string tricky_failure_site() {
  // Only the line number comes from the location. The path literal must match what the runner
  // prints for kTrickyWhere.
  return "project_tests/runner/sample_cases.cpp:" + std::to_string(kTrickyWhere.line());
}

std::span<const TestCaseEntry> report_registry() {
  return kReportRegistry;
}

std::span<const TestCaseEntry> hostile_registry() {
  static const std::array kHostileRegistry = {
      entry("hostile::tool_output", &runner::run_case<&hostile>)};
  return kHostileRegistry;
}

const std::string& big_text() {
  // 5 + 99,995 + 99,997 + 3 = 200,000 bytes. Built once, on the first call.
  static const std::string text =
      "START" + std::string(99'995, 'x') + std::string(99'997, 'y') + "END";
  return text;
}

RecordedOptions recorded_options() {
  const std::lock_guard lock(g_mutex);
  // Hands back what was kept and leaves both fields empty, so a second call sees std::nullopt for
  // both.
  return std::exchange(g_options, {});
}

std::optional<std::string> check_depth(std::string_view value) {
  const auto parsed = runner::parse_unsigned(value);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    // Only the error alternative of the parse result is checked, and its text is embedded in the
    // message.
    return "must be a number (error: " + *error + ")";
  }
  return std::nullopt;
}

std::optional<std::string> check_mode(std::string_view value) {
  // Case-sensitive, so "Fast" yields "must be fast or slow (was Fast)".
  if (value == "fast" || value == "slow") return std::nullopt;
  return "must be fast or slow (was " + std::string(value) + ")";
}

std::span<const runner::ExtraOption> sample_extras() {
  // depth names SAMPLE_DEPTH in its help and its fourth field. mode leaves that field empty and
  // has help text with a line break.
  static const std::array kExtras = {
      runner::ExtraOption{"depth", "N", "How deep to go (default: SAMPLE_DEPTH, else 1)",
                          "SAMPLE_DEPTH", check_depth},
      runner::ExtraOption{"mode", "fast|slow", "How to go\nthere", "", check_mode},
  };
  return kExtras;
}

int most_met_at_once() {
  const std::lock_guard lock(g_mutex);
  const int most = g_most_met;
  // Reset, so the next run measures its own peak.
  g_most_met = 0;
  return most;
}

SessionRun run_in_process(std::span<const TestCaseEntry> registry,
                          std::vector<std::string_view> args, bool terminal,
                          const FakeEnvironment& environment) {
  // args is a copy, so putting "prog" in front as the program name leaves the caller's vector
  // unchanged.
  args.insert(args.begin(), "prog");
  std::ostringstream out;
  std::ostringstream err;
  runner::SessionSettings settings;
  settings.extras = sample_extras();
  // Captures environment by reference, which is only valid because run_session returns before this
  // function does. find takes a string_view because the map uses std::less<>.
  settings.environment = [&environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  const int status = runner::run_session(registry, args, {out, err, terminal}, settings);
  return {status, out.str(), err.str()};
}

std::string without_times(const std::string& text) {
  // Compiled once. For example, "finished in 0.12s" becomes "finished in T" and " <1.234s>"
  // becomes " <T>". The number of decimals must match, 2 and 3 respectively.
  static const std::regex kTime("finished in [0-9]+\\.[0-9]{2}s");
  static const std::regex kCaseTime(" <[0-9]+\\.[0-9]{3}s>");
  return std::regex_replace(std::regex_replace(text, kTime, "finished in T"), kCaseTime, " <T>");
}

}  // namespace runner_test
