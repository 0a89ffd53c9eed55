#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/run_record.h"

// How a run is given back to a person in the system's own shell: the line
// shown in a failed case's report and the replay script of a kept sandbox.
namespace fixtures {

// What the case put into the sandbox before running the tool: a directory
// (no bytes) or a file with its exact bytes, by path relative to the root.
struct SeededEntry {
  std::filesystem::path relative;
  std::optional<std::string> bytes;
};

// The run as one line the system's shell can paste. Here a POSIX shell line,
// every word single-quoted so any byte but NUL survives:
//   cd '/tmp/x/work' && env 'HOME=/tmp/x' ... '/path/vesk' 'poll' ...
// On Windows a cmd.exe line.
std::string shell_line(const RunRecord& record);

// The replay script's file name: replay.sh here, replay.ps1 on Windows.
extern const std::string_view kReplayScriptName;

// A script that builds the seeded entries with their exact bytes under a
// fresh temporary root, runs each recorded run there with the same
// arguments, overrides, working directory and time limit (paths below the
// sandbox root moved to the new root), and prints each exit status. It never
// touches the kept sandbox, so it can be run again and again.
std::string replay_script(const std::filesystem::path& root, std::span<const SeededEntry> seeded,
                          std::span<const RunRecord> runs);

}  // namespace fixtures
