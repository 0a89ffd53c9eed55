#include "platform/process_run.h"
#include "platform/run_start.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/windows/process_command_line.h"
#include "platform/windows/process_environment.h"
#include "platform/windows/process_job.h"
#include "platform/windows/process_output.h"
#include "win32/text.h"
#include "win32/unique_handle.h"

namespace fixtures {

namespace {

using Clock = std::chrono::steady_clock;

// The exit code a job ended by the suite gives each of its processes: what a
// child ended at the time limit reports.
constexpr UINT kEndedExitCode = 1;
// How long an ended job is given to hold no process before it is kept for
// end_remaining_strays instead of being closed.
constexpr DWORD kJobEmptyTimeoutMs = 2000;
constexpr DWORD kPipeBytes = 64 * 1024;

// Jobs whose processes did not all end when the run ended them. Closing the
// handle would end them too, but then nothing would say which were left.
struct LeftoverJobs {
  std::mutex mutex;
  std::vector<win32::Handle> jobs;
};

LeftoverJobs& leftover_jobs() {
  static LeftoverJobs leftovers;
  return leftovers;
}

struct ChildPipe {
  win32::Handle suite_end;
  win32::Handle child_end;  // inheritable, handed to the child alone
};

// The child's end is inheritable; only the handle list decides which
// inheritable handles a child gets, so a run on another thread never sees it.
bool open_pipe(ChildPipe& pipe, bool child_reads) noexcept {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBytes)) return false;
  pipe.suite_end.reset(child_reads ? write_end : read_end);
  pipe.child_end.reset(child_reads ? read_end : write_end);
  return ::SetHandleInformation(pipe.child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) !=
         FALSE;
}

class AttributeList {
 public:
  // Returns false with the system's last error set.
  bool init_with_handles(HANDLE* handles, std::size_t count) noexcept {
    SIZE_T bytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    storage_ = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[bytes]);
    if (!storage_) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &bytes)) {
      list_ = nullptr;
      return false;
    }
    return ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Spawned {
  win32::Handle process;
  DWORD pid = 0;
  win32::Handle stdin_write;
  win32::Handle stdout_read;
  win32::Handle stderr_read;
};

// Starts the child suspended in the job and lets it run. Returns 0 or the
// Windows error code; on an error no process of it is left running.
DWORD spawn_child(const ToolCommand& command, RunJob& job, Spawned& out) {
  ChildPipe input;
  ChildPipe output;
  ChildPipe error_output;
  if (!open_pipe(input, true) || !open_pipe(output, false) || !open_pipe(error_output, false)) {
    return ::GetLastError();
  }
  HANDLE inherited[3] = {input.child_end.get(), output.child_end.get(),
                         error_output.child_end.get()};
  AttributeList attributes;
  if (!attributes.init_with_handles(inherited, 3)) return ::GetLastError();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  WideOverrides overrides;
  for (const auto& [name, value] : command.overrides()) {
    overrides.emplace_back(win32::to_wide(name), win32::to_wide(value));
  }
  std::wstring environment =
      environment_block(merged_environment(inherited_environment(), overrides));
  std::wstring line = command_line_of(command.program(), command.arguments());
  const wchar_t* const working_dir =
      command.working_dir() ? command.working_dir()->c_str() : nullptr;

  // Suspended until it is in the job, so nothing it starts escapes the job.
  // A group of its own: a console Ctrl-C reaches the suite, which ends the run.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(command.program().c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), working_dir, &startup.StartupInfo, &info)) {
    return ::GetLastError();
  }
  win32::Handle process(info.hProcess);
  const win32::Handle thread(info.hThread);
  if (!job.assign(process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), kEndedExitCode);
    ::WaitForSingleObject(process.get(), INFINITE);
    return error;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    job.terminate(kEndedExitCode);
    ::WaitForSingleObject(process.get(), INFINITE);
    return error;
  }
  out.process = std::move(process);
  out.pid = info.dwProcessId;
  out.stdin_write = std::move(input.suite_end);
  out.stdout_read = std::move(output.suite_end);
  out.stderr_read = std::move(error_output.suite_end);
  return 0;  // the child's ends close here: the pipes end when the child's copies do
}

enum class WaitOutcome { exited, time_limit, cancelled };

// Waits for the process, the time limit and the cancel handle, whichever
// comes first. Returns 0 or the Windows error code.
DWORD wait_for_end(HANDLE process, std::optional<Clock::time_point> deadline,
                   runner::WaitHandle cancel, WaitOutcome& outcome) {
  const HANDLE handles[2] = {process, cancel};
  const DWORD count = cancel == runner::kNoWaitHandle ? 1 : 2;
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      // Below INFINITE, so that a limit near 32 bits stays a limit.
      wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
    }
    const DWORD woken = ::WaitForMultipleObjects(count, handles, FALSE, wait_ms);
    if (woken == WAIT_OBJECT_0) {
      outcome = WaitOutcome::exited;
      return 0;
    }
    if (woken == WAIT_OBJECT_0 + 1) {
      outcome = WaitOutcome::cancelled;
      return 0;
    }
    if (woken == WAIT_FAILED) return ::GetLastError();
    if (woken == WAIT_TIMEOUT && deadline && Clock::now() >= *deadline) {
      outcome = WaitOutcome::time_limit;
      return 0;
    }
  }
}

// Ends what is left of the job; a job that does not empty is kept for
// end_remaining_strays, so that what it held is told when the suite ends.
void close_job(RunJob& job) {
  job.terminate(kEndedExitCode);
  if (job.empty_within(kJobEmptyTimeoutMs)) return;
  LeftoverJobs& leftovers = leftover_jobs();
  const std::lock_guard<std::mutex> guard(leftovers.mutex);
  leftovers.jobs.push_back(job.release());
}

}  // namespace

std::variant<CommandResult, OsError> run_to_completion(ToolCommand command, RunRecord& record) {
  record = record_of(command);
  const std::string& program = record.program;
  const auto failed = [&](DWORD code, const char* operation) {
    if (record.ended == std::chrono::system_clock::time_point{}) {
      record.ended = std::chrono::system_clock::now();
    }
    record.error = static_cast<int>(code);
    record.error_operation = operation;
    return OsError{static_cast<int>(code), operation, program};
  };
  if (runner::is_set(command.cancel_handle())) {
    record.ending = RunEnding::interrupted;
    return failed(ERROR_CANCELLED, "spawn");
  }
  if (is_batch_file(command.program())) {
    // cmd.exe would run it and parse the arguments again as a command.
    return failed(ERROR_NOT_SUPPORTED,
                  "spawn (a batch file is refused: cmd.exe would parse its arguments as commands)");
  }

  RunJob job;
  if (!job.create()) return failed(::GetLastError(), "spawn");
  Spawned spawned;
  if (const DWORD error = spawn_child(command, job, spawned)) return failed(error, "spawn");

  std::optional<OutputCapture> output;
  try {
    output.emplace(std::move(spawned.stdout_read), std::move(spawned.stderr_read));
  } catch (const std::system_error& error) {
    close_job(job);
    return failed(static_cast<DWORD>(error.code().value()), "spawn");
  }
  spawned.stdin_write.reset();  // nothing is written: the child finds its input at its end

  WaitOutcome outcome = WaitOutcome::exited;
  const DWORD wait_error = wait_for_end(spawned.process.get(), deadline_for(command.time_limit()),
                                        command.cancel_handle(), outcome);
  if (wait_error != 0 || outcome != WaitOutcome::exited) {
    job.terminate(kEndedExitCode);  // refused only when all have ended: no error
    ::WaitForSingleObject(spawned.process.get(), INFINITE);
  }
  record.ended = std::chrono::system_clock::now();  // when the child ended, not its strays

  // Output ends when every writer is gone. A process the child left in its
  // job may hold the pipes beyond it: wait a bounded while for late words,
  // then end the job and take what was written. Whatever the job still holds
  // after a child that ended by itself was left behind by it: the run's leaks.
  output->finished_by(Clock::now() + command.leaked_pipe_grace());
  if (wait_error == 0 && outcome == WaitOutcome::exited) {
    record.leaked = job.processes(spawned.pid);
  }
  close_job(job);
  OutputCapture::Streams streams = output->finish();

  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(spawned.process.get(), &exit_code)) {
    record.ending = RunEnding::wait_failed;
    return failed(::GetLastError(), "wait");
  }
  record.standard_output_bytes = streams.standard_output.size();
  record.standard_error_bytes = streams.standard_error.size();
  if (wait_error != 0) {
    record.ending = RunEnding::wait_failed;
    return failed(wait_error, "wait");
  }
  if (outcome == WaitOutcome::cancelled) {
    record.ending = RunEnding::interrupted;
    return failed(ERROR_CANCELLED, "wait");
  }
  // Windows always gives an exit code, the one a forced end set included.
  record.ending = outcome == WaitOutcome::time_limit ? RunEnding::time_limit : RunEnding::exited;
  record.exit_code = static_cast<std::int32_t>(exit_code);
  if (streams.output_out_of_memory)
    return failed(ERROR_NOT_ENOUGH_MEMORY, "capture standard output");
  if (streams.error_out_of_memory) return failed(ERROR_NOT_ENOUGH_MEMORY, "capture standard error");

  CommandResult result;
  result.exit_code = static_cast<std::int32_t>(exit_code);
  result.standard_output = std::move(streams.standard_output);
  result.standard_error = std::move(streams.standard_error);
  result.record = record;
  return result;
}

std::vector<LeakedProcess> end_remaining_strays() {
  // Every run ends its job before it returns, and a job that did not empty is
  // kept here; so once no run is in flight, these hold every process left.
  std::vector<win32::Handle> jobs;
  {
    LeftoverJobs& leftovers = leftover_jobs();
    const std::lock_guard<std::mutex> guard(leftovers.mutex);
    jobs.swap(leftovers.jobs);
  }
  std::vector<LeakedProcess> ended;
  for (win32::Handle& handle : jobs) {
    RunJob job;
    job.adopt(std::move(handle));
    std::vector<LeakedProcess> left = job.processes(0);
    ended.insert(ended.end(), left.begin(), left.end());
    job.terminate(kEndedExitCode);
    job.empty_within(kJobEmptyTimeoutMs);
  }  // each job closes here, which ends anything still in it
  return ended;
}

}  // namespace fixtures
