#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/json.h"

namespace fault_harness {

// One whole run of a suite binary.
struct SuiteRun {
  int wait_status = 0;  // as the system gives it: a wait status, or Windows' exit code
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};

  // The exit status, or nothing when a signal ended the suite.
  std::optional<int> exit_status() const;
};

// Runs the suite with its output in files under dir; throws when the run
// outlives the limit (the suite is killed first).
SuiteRun run_suite(const std::filesystem::path& suite, const std::vector<std::string>& arguments,
                   const test_support::EnvOverrides& overrides, const std::filesystem::path& dir,
                   std::chrono::milliseconds limit);

std::string read_file(const std::filesystem::path& file);

// The "test" events of the named case in a --format json output, in order,
// leaving out its "started" event. Lines that do not begin with '{' are not
// events; a line that does and is no valid JSON throws.
std::vector<test_support::JsonValue> case_results(std::string_view json_output,
                                                  std::string_view case_name);

}  // namespace fault_harness
