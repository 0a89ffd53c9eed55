/*
 * Runs a suite binary as a monitored child, with its stdout and stderr sent to suite.out and
 * suite.err under the given directory. The finished run becomes a SuiteRun that keeps the raw
 * platform status, and exit_status later reads it through the platform's exit_status_of.
 * case_results scans the suite's --format json output line by line and keeps the parsed events of
 * one case.
 */
#include "suite_run.h"

#include "harness/platform/child_status.h"
#include "test_support/files.h"

#include <sstream>
#include <stdexcept>

namespace fault_harness {

namespace fs = std::filesystem;

std::optional<int> SuiteRun::exit_status() const {
  return exit_status_of(wait_status);
}

// When read_whole_file gives nothing, the text is empty, so an error message or a SuiteRun can
// still be built.
std::string read_file(const fs::path& file) {
  return test_support::read_whole_file(file).value_or("");
}

SuiteRun run_suite(const fs::path& suite, const std::vector<std::string>& arguments,
                   const test_support::EnvOverrides& overrides, const fs::path& dir,
                   std::chrono::milliseconds limit) {
  const fs::path out_file = dir / "suite.out";
  const fs::path err_file = dir / "suite.err";
  const auto start = std::chrono::steady_clock::now();
  test_support::MonitoredChild child(test_support::ChildCommand(suite, arguments)
                                         .env(overrides)
                                         .stdout_to(out_file)
                                         .stderr_to(err_file));
  // An empty result means the child outlived limit.
  const std::optional<test_support::ChildResult> ended = child.finish(limit);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!ended) {
    throw std::runtime_error("the suite still ran after " + std::to_string(limit.count()) +
                             " ms; output so far:\n" + read_file(out_file) + read_file(err_file));
  }
  // elapsed runs from just before the child was started to after it finished.
  return {raw_status(*ended), read_file(out_file), read_file(err_file), elapsed};
}

std::vector<test_support::JsonValue> case_results(std::string_view json_output,
                                                  std::string_view case_name) {
  std::vector<test_support::JsonValue> results;
  std::istringstream lines{std::string(json_output)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    test_support::JsonValue event = test_support::parse_json(line);
    const std::string* type = event.string_member("type");
    const std::string* name = event.string_member("name");
    const std::string* what = event.string_member("event");
    // All three members must be present. Events of other types or cases are skipped, and dropping
    // "started" leaves a finished case with one event.
    if (type && *type == "test" && name && *name == case_name && what && *what != "started") {
      results.push_back(std::move(event));
    }
  }
  return results;
}

}  // namespace fault_harness
