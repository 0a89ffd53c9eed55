/*
 * Builds ToolCommand, the description of one run, and the steps every system's run_to_completion
 * shares. The setters fill the command step by step; record_of then copies it into a RunRecord
 * stamped with the start time, and deadline_for turns its time limit into a steady-clock point for
 * the wait. note_ended_strays reports processes that were ended after a run.
 */
#include "platform/process_run.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/run_start.h"
#include "platform/stderr_note.h"
#include "utf8/path.h"

namespace fixtures {

ToolCommand::ToolCommand(std::filesystem::path program)
    : program_(std::move(program)), leak_grace_(kDefaultLeakGrace) {}

// A name set twice keeps its first place in the list and takes the newer value, so each name
// appears once.
ToolCommand& ToolCommand::env(std::string name, std::string value) {
  for (auto& [known, known_value] : overrides_) {
    if (known == name) {
      known_value = std::move(value);
      return *this;
    }
  }
  overrides_.emplace_back(std::move(name), std::move(value));
  return *this;
}

ToolCommand& ToolCommand::current_dir(std::filesystem::path dir) {
  working_dir_ = std::move(dir);
  return *this;
}

ToolCommand& ToolCommand::args(std::initializer_list<std::string_view> more) {
  for (std::string_view argument : more) arguments_.emplace_back(argument);
  return *this;
}

ToolCommand& ToolCommand::args(const std::vector<std::string>& more) {
  arguments_.insert(arguments_.end(), more.begin(), more.end());
  return *this;
}

ToolCommand& ToolCommand::timeout(std::chrono::milliseconds limit) {
  time_limit_ = limit;
  return *this;
}

ToolCommand& ToolCommand::cancel_on(runner::WaitHandle handle) {
  cancel_ = handle;
  return *this;
}

ToolCommand& ToolCommand::leak_grace(std::chrono::milliseconds grace) {
  // A negative grace is clamped to zero.
  leak_grace_ = std::max(grace, std::chrono::milliseconds(0));
  return *this;
}

void note_ended_strays(const std::vector<LeakedProcess>& ended, std::string_view why) noexcept {
  // Building the line may throw; the catch keeps the function noexcept.
  try {
    for (const LeakedProcess& leaked : ended) {
      tell_stderr("note: process " + std::to_string(leaked.pid) + " (" + leaked.command_line +
                  ") " + std::string(why) + "; it was ended\n");
    }
  } catch (...) {
    // Out of memory while reporting: the processes are ended all the same.
  }
}

std::variant<CommandResult, OsError> run_to_completion(ToolCommand command) {
  RunRecord record;
  return run_to_completion(std::move(command), record);
}

RunRecord record_of(const ToolCommand& command) {
  RunRecord record;
  record.program = utf8::of_path(command.program());
  record.arguments = command.arguments();
  // With no working directory set the field stays empty, meaning the suite's own.
  if (command.working_dir()) record.working_dir = utf8::of_path(*command.working_dir());
  record.overrides = command.overrides();
  record.time_limit = command.time_limit();
  record.started = std::chrono::system_clock::now();
  return record;
}

std::optional<std::chrono::steady_clock::time_point> deadline_for(
    std::optional<std::chrono::milliseconds> limit) {
  // A limit above 4294967295 ms, such as 4294967296, gives no deadline at all; a negative limit is
  // clamped to zero, so its deadline is now and has already passed once the wait starts.
  if (!limit || limit->count() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::chrono::steady_clock::now() + std::max(*limit, std::chrono::milliseconds(0));
}

}  // namespace fixtures
