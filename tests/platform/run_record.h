#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What one run of a program did, filled in by the run itself and kept beside
// its result, so that a failed case can show exactly what ran.
namespace fixtures {

// How a run ended.
enum class RunEnding {
  not_started,  // the program could not be started
  exited,       // exited by itself with exit_code
  signalled,    // ended by a signal of its own (signal, core_dumped)
  time_limit,   // killed by the suite at the time limit
  interrupted,  // ended because the suite was interrupted (SIGINT, SIGTERM)
  wait_failed,  // the suite could not wait for it
};

// A process that a run left behind and that the suite ended after the run.
struct LeakedProcess {
  std::int64_t pid = 0;
  std::string command_line;  // its arguments joined by spaces
};

struct RunRecord {
  std::string program;
  std::vector<std::string> arguments;
  std::string working_dir;                                     // empty: the suite's own
  std::vector<std::pair<std::string, std::string>> overrides;  // only those the suite set
  std::optional<std::chrono::milliseconds> time_limit;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  RunEnding ending = RunEnding::not_started;
  std::optional<std::int32_t> exit_code;  // ending == exited
  int signal = 0;                         // ending == signalled
  bool core_dumped = false;
  std::size_t standard_output_bytes = 0;
  std::size_t standard_error_bytes = 0;
  std::vector<LeakedProcess> leaked;
  // The system's error code (see os_error.h) when the run failed: not
  // started, not waited for, or capture ran out of memory (then the ending is
  // still the child's own).
  int error = 0;
  std::string error_operation;  // "spawn", "wait", "capture"
};

}  // namespace fixtures
