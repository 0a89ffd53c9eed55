/*
 * Runs a test suite as a child process with its output captured in two files under a given
 * directory, and picks out the suite's JSON event lines for one case.
 */
#include "suite_run.h"

#include "file_io.h"

#include <sys/wait.h>

#include <sstream>
#include <stdexcept>

namespace fault_harness {

namespace fs = std::filesystem;

// Nothing when the suite ended by a signal instead of exiting.
std::optional<int> SuiteRun::exit_status() const {
  if (!WIFEXITED(wait_status)) return std::nullopt;
  return WEXITSTATUS(wait_status);
}

// A missing or unreadable file reads as empty.
std::string read_file(const fs::path& file) {
  return read_whole_file(file).value_or("");
}

SuiteRun run_suite(const fs::path& suite, const std::vector<std::string>& arguments,
                   const EnvOverrides& overrides, const fs::path& dir,
                   std::chrono::milliseconds limit) {
  const fs::path out_file = dir / "suite.out";
  const fs::path err_file = dir / "suite.err";
  const auto start = std::chrono::steady_clock::now();
  // The file names are fixed, so each run in the same dir overwrites the previous output.
  ChildProcess child(suite, arguments, overrides, out_file, err_file);
  const std::optional<int> status = child.wait_for(limit);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The output is read while the child still runs, so it may be partial; unwinding then destroys
  // child, which kills and reaps it.
  if (!status) {
    throw std::runtime_error("the suite still ran after " + std::to_string(limit.count()) +
                             " ms; output so far:\n" + read_file(out_file) + read_file(err_file));
  }
  return {*status, read_file(out_file), read_file(err_file), elapsed};
}

// Lines not starting with '{' are skipped, but a malformed line that does start with one throws
// JsonError. An event is kept only when type is test, name matches case_name and event is present
// and not started.
std::vector<JsonValue> case_results(std::string_view json_output, std::string_view case_name) {
  std::vector<JsonValue> results;
  std::istringstream lines{std::string(json_output)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    JsonValue event = parse_json(line);
    const std::string* type = event.string_member("type");
    const std::string* name = event.string_member("name");
    const std::string* what = event.string_member("event");
    if (type && *type == "test" && name && *name == case_name && what && *what != "started") {
      results.push_back(std::move(event));
    }
  }
  return results;
}

}  // namespace fault_harness
