#include "suite_steps.h"

#include <signal.h>
#include <string.h>

#include <variant>

#include "fixtures/failure_text.h"
#include "fixtures/kept_sandbox.h"
#include "fixtures/scenario_steps.h"
#include "fixtures/spool.h"
#include "runner/case_report.h"

namespace suite {
namespace {

using fixtures::RunEnding;
using fixtures::RunRecord;

constexpr std::size_t kShownTail = 4096;

fixtures::KeepSandbox keep_policy(runner::KeepSandbox keep) {
  switch (keep) {
    case runner::KeepSandbox::failed:
      return fixtures::KeepSandbox::if_failed;
    case runner::KeepSandbox::all:
      return fixtures::KeepSandbox::always;
    case runner::KeepSandbox::none:
      break;
  }
  return fixtures::KeepSandbox::never;
}

RunRecord record_of(const fixtures::ToolCommand& command) {
  RunRecord record;
  record.program = command.program().string();
  record.arguments = command.arguments();
  record.working_dir = command.working_dir() ? command.working_dir()->string() : std::string();
  record.overrides = command.overrides();
  record.time_limit = command.time_limit();
  return record;
}

// The last bytes of a stream, decoded, cut at a line start where possible.
std::string tail_of(std::string_view bytes) {
  if (bytes.size() <= kShownTail) return fixtures::decode_lossy(bytes);
  std::string_view tail = bytes.substr(bytes.size() - kShownTail);
  const std::size_t line = tail.find('\n');
  if (line != std::string_view::npos && line + 1 < tail.size()) tail.remove_prefix(line + 1);
  return "[" + std::to_string(bytes.size() - tail.size()) + " bytes before this cut]\n" +
         fixtures::decode_lossy(tail);
}

std::string ending_of(const RunRecord& run) {
  switch (run.ending) {
    case RunEnding::exited:
      return "exited with code " + std::to_string(run.exit_code.value_or(0));
    case RunEnding::signalled: {
      const char* name = run.signal != 0 ? ::sigabbrev_np(run.signal) : nullptr;
      if (name == nullptr) return "ended by a signal";
      return std::string("ended by signal SIG") + name + (run.core_dumped ? " (core dumped)" : "");
    }
    case RunEnding::time_limit:
      return "killed by the suite at the time limit";
    case RunEnding::interrupted:
      return "interrupted";
    case RunEnding::wait_failed:
      return "could not be waited for";
    case RunEnding::not_started:
      break;
  }
  return "could not be started";
}

}  // namespace

fixtures::SandboxHome make_sandbox_home(std::string_view tool_path) {
  fixtures::SandboxOptions options;
  options.keep = keep_policy(runner::case_settings().keep_sandbox);
  options.on_kept = [](std::string note) { runner::add_diagnosis(std::move(note)); };
  return fixtures::make_sandbox_home(tool_path, std::move(options));
}

std::string describe_run(const RunRecord& run, const fixtures::CommandResult* result) {
  std::string line = "run: ";
  if (!run.working_dir.empty()) line += "cd " + fixtures::shell_quoted(run.working_dir) + " && ";
  line += "env";
  for (const auto& [name, value] : run.overrides) {
    line += " " + fixtures::shell_quoted(name + "=" + value);
  }
  line += " " + fixtures::shell_quoted(run.program);
  for (const std::string& argument : run.arguments) line += " " + fixtures::shell_quoted(argument);
  if (run.time_limit) line += "\n  time limit: " + std::to_string(run.time_limit->count()) + " ms";
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(run.ended - run.started).count();
  line += "\n  ended: " + ending_of(run) + " after " + std::to_string(took) + " ms";
  if (result != nullptr) {
    line += "\n  stdout (" + std::to_string(result->standard_output.size()) + " bytes):\n" +
            tail_of(result->standard_output);
    line += "\n  stderr (" + std::to_string(result->standard_error.size()) + " bytes):\n" +
            tail_of(result->standard_error);
  }
  return line;
}

fixtures::CommandResult run_vesk(fixtures::SandboxHome& home, const std::filesystem::path& work,
                                 std::initializer_list<std::string_view> arguments,
                                 std::chrono::seconds time_limit,
                                 std::string_view spawn_failure_text) {
  fixtures::ToolCommand command = fixtures::cli_command(home);
  command.current_dir(work).args(arguments).timeout(time_limit);
  RunRecord record = record_of(command);
  record.started = std::chrono::system_clock::now();
  auto outcome = fixtures::run_to_completion(std::move(command));
  record.ended = std::chrono::system_clock::now();
  const auto* result = std::get_if<fixtures::CommandResult>(&outcome);
  if (result != nullptr) {
    record.exit_code = result->exit_code;
    // Without an exit code a signal ended it: the suite's own at the limit,
    // or one of its own before.
    record.ending = result->exit_code                             ? RunEnding::exited
                    : record.ended - record.started >= time_limit ? RunEnding::time_limit
                                                                  : RunEnding::signalled;
    record.standard_output_bytes = result->standard_output.size();
    record.standard_error_bytes = result->standard_error.size();
  } else {
    const fixtures::OsError& error = std::get<fixtures::OsError>(outcome);
    record.ending = error.code == ECANCELED      ? RunEnding::interrupted
                    : error.operation == "spawn" ? RunEnding::not_started
                                                 : RunEnding::wait_failed;
  }
  runner::add_diagnosis(describe_run(record, result));
  home.record_run(std::move(record));
  return fixtures::must_succeed(std::move(outcome), spawn_failure_text);
}

std::vector<std::string> read_spool_bodies(const fixtures::SandboxHome& home,
                                           std::string_view mailbox) {
  fixtures::SpoolRead read = fixtures::read_spool(home.path(), fixtures::store_dir(home), mailbox);
  runner::add_diagnosis("spool of " + std::string(mailbox) + ": " + read.outcome);
  return std::move(read.bodies);
}

}  // namespace suite
