#include "platform/process_run.h"
#include "platform/run_start.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/posix/process_child.h"
#include "platform/posix/process_output.h"
#include "platform/posix/process_spawn.h"
#include "platform/posix/process_strays.h"

namespace fixtures {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> home_override(const ToolCommand& command) {
  for (const auto& [name, value] : command.overrides()) {
    if (name == "HOME") return value;
  }
  return std::nullopt;
}

void record_ending(RunRecord& record, WaitOutcome outcome, int status) {
  if (outcome == WaitOutcome::interrupted) {
    record.ending = RunEnding::interrupted;
  } else if (WIFEXITED(status)) {
    record.ending = RunEnding::exited;
    record.exit_code = WEXITSTATUS(status);
  } else if (outcome == WaitOutcome::time_limit) {
    record.ending = RunEnding::time_limit;
  } else {
    record.ending = RunEnding::signalled;
    record.signal = WTERMSIG(status);
    record.core_dumped = WCOREDUMP(status);
  }
}

}  // namespace

std::variant<CommandResult, OsError> run_to_completion(ToolCommand command, RunRecord& record) {
  record = record_of(command);
  const std::string& program = record.program;
  const auto failed = [&](int code, const char* operation) {
    if (record.ended == std::chrono::system_clock::time_point{}) {
      record.ended = std::chrono::system_clock::now();
    }
    record.error = code;
    record.error_operation = operation;
    return OsError{code, operation, program};
  };
  if (runner::is_set(command.cancel_handle())) {
    record.ending = RunEnding::interrupted;
    return failed(ECANCELED, "spawn");
  }

  SpawnedChild spawned;
  if (const int error = spawn_child(command, spawned)) return failed(error, "spawn");
  ChildProcess child(spawned.pid);  // from here on the child is always killed and reaped

  std::optional<OutputCapture> output;
  try {
    output.emplace(std::move(spawned.stdout_read), std::move(spawned.stderr_read));
  } catch (const std::system_error& error) {
    return failed(error.code().value(), "spawn");
  }
  spawned.stdin_write.reset();  // nothing is written: the child finds its input at its end

  WaitOutcome outcome = WaitOutcome::exited;
  const int wait_error =
      wait_for_end(child.pid(), deadline_for(command.time_limit()), command.cancel_handle(), outcome);
  if (wait_error != 0 || outcome != WaitOutcome::exited) {
    child.kill_group();
    child.wait_until_ended();
  }
  record.ended = std::chrono::system_clock::now();  // when the child ended, not its strays

  // Output ends when every writer is gone. A process the child left behind
  // may hold the pipes beyond it: wait a bounded while for late words, then
  // end what the run left behind and take what was written. The child is
  // still unreaped, so its group id cannot have been reused.
  output->finished_by(Clock::now() + command.leaked_pipe_grace());
  EndedStrays strays = end_strays(RunIdentity{child.pid(), home_override(command)});
  record.leaked = std::move(strays.of_run);
  note_ended_strays(strays.unnamed, "was left behind by a run the suite cannot name");
  child.kill_group();
  OutputCapture::Streams streams = output->finish();

  int status = 0;
  if (const int error = child.reap(status)) {
    record.ending = RunEnding::wait_failed;
    return failed(error, "wait");
  }
  record.standard_output_bytes = streams.standard_output.size();
  record.standard_error_bytes = streams.standard_error.size();
  if (wait_error != 0) {
    record.ending = RunEnding::wait_failed;
    return failed(wait_error, "wait");
  }
  record_ending(record, outcome, status);
  if (outcome == WaitOutcome::interrupted) return failed(ECANCELED, "wait");
  if (streams.output_out_of_memory) return failed(ENOMEM, "capture standard output");
  if (streams.error_out_of_memory) return failed(ENOMEM, "capture standard error");

  CommandResult result;
  result.exit_code = exit_code_of(status);
  result.standard_output = std::move(streams.standard_output);
  result.standard_error = std::move(streams.standard_error);
  result.record = record;
  return result;
}

}  // namespace fixtures
