#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os_error.h"
#include "platform/run_record.h"
#include "runner/wait_handle.h"

// Running a program to its end: the one thing of the suite that each system
// does its own way (posix/process_run.cpp, windows/process_run.cpp).
namespace fixtures {

// After the child has exited, the output pipes are waited for this long when
// a process it left behind still holds them (nextest's leak timeout).
inline constexpr std::chrono::milliseconds kDefaultLeakGrace{100};

// The outcome of one run: the exit code is absent when a signal ended the child.
struct CommandResult {
  std::optional<std::int32_t> exit_code;
  std::string standard_output;  // bytes, as written
  std::string standard_error;   // bytes, as written
  RunRecord record;             // what ran and how it ended
};

// One run of a program: built, completed step by step, run once.
class ToolCommand {
 public:
  explicit ToolCommand(std::filesystem::path program);

  ToolCommand& env(std::string name, std::string value);  // replaces an earlier override
  ToolCommand& current_dir(std::filesystem::path dir);
  ToolCommand& args(std::initializer_list<std::string_view> more);
  ToolCommand& args(const std::vector<std::string>& more);
  ToolCommand& timeout(std::chrono::milliseconds limit);
  // Once the handle is set the run ends its child and fails as cancelled; a
  // handle set before the start spawns nothing. kNoWaitHandle (the default): never.
  ToolCommand& cancel_on(runner::WaitHandle handle);
  // How long the output pipes are waited for after the child has ended while
  // a process it left behind still holds them.
  ToolCommand& leak_grace(std::chrono::milliseconds grace);

  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::string>& arguments() const noexcept { return arguments_; }
  const std::vector<std::pair<std::string, std::string>>& overrides() const noexcept {
    return overrides_;
  }
  const std::optional<std::filesystem::path>& working_dir() const noexcept { return working_dir_; }
  const std::optional<std::chrono::milliseconds>& time_limit() const noexcept {
    return time_limit_;
  }
  runner::WaitHandle cancel_handle() const noexcept { return cancel_; }
  std::chrono::milliseconds leaked_pipe_grace() const noexcept { return leak_grace_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::vector<std::pair<std::string, std::string>> overrides_;
  std::optional<std::filesystem::path> working_dir_;
  std::optional<std::chrono::milliseconds> time_limit_;
  runner::WaitHandle cancel_ = runner::kNoWaitHandle;
  std::chrono::milliseconds leak_grace_;
};

// Starts the child, captures both streams to their end, honours the time limit,
// and ends every process the run left behind (see process_strays.h). An error
// means the child could not be started or waited for, the run was cancelled,
// or memory ran out while capturing.
std::variant<CommandResult, OsError> run_to_completion(ToolCommand command);

// The same; record is filled in every case, an error included.
std::variant<CommandResult, OsError> run_to_completion(ToolCommand command, RunRecord& record);

// Ends every process some run left behind and that is still alive, whatever
// run it was; for when the last case has ended. Returns the processes it ended.
std::vector<LeakedProcess> end_remaining_strays();

// One line per process on standard error: "note: process <pid> (<command
// line>) <why>; it was ended".
void note_ended_strays(const std::vector<LeakedProcess>& ended, std::string_view why) noexcept;

}  // namespace fixtures
