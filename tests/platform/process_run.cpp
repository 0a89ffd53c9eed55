#include "platform/process_run.h"

#include <algorithm>
#include <string>

#include "platform/stderr_note.h"

namespace fixtures {

ToolCommand::ToolCommand(std::filesystem::path program)
    : program_(std::move(program)), leak_grace_(kDefaultLeakGrace) {}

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
  leak_grace_ = std::max(grace, std::chrono::milliseconds(0));
  return *this;
}

void note_ended_strays(const std::vector<LeakedProcess>& ended, std::string_view why) noexcept {
  try {
    for (const LeakedProcess& leaked : ended) {
      tell_stderr("note: process " + std::to_string(leaked.pid) + " (" + leaked.command_line +
                  ") " + std::string(why) + "; it was ended\n");
    }
  } catch (...) {
    // Out of memory while reporting: the processes are ended all the same.
  }
}

}  // namespace fixtures
