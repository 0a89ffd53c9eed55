/*
 * Wraps a Windows job object that holds a run's processes: create sets kill-on-close, assign adds
 * a process, terminate ends them all, and empty_within polls until none is active. processes lists
 * the job's members by id, and names each by its program path only after checking that the opened
 * handle belongs to this job. The handle can be handed over with release and taken back with
 * adopt.
 */
#include "platform/windows/process_job.h"

#include <string>

#include "win32/text.h"

namespace fixtures {
namespace {

std::vector<ULONG_PTR> process_ids_in(HANDLE job) {
  // Room for this many processes first; the list says how many there are.
  std::size_t room = 16;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t bytes = sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR);
    // Counted in ULONG_PTRs so the list is aligned for its id array; the extra element covers the
    // division rounding down.
    std::vector<ULONG_PTR> buffer(bytes / sizeof(ULONG_PTR) + 1);
    auto* const list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const BOOL ok = ::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                                static_cast<DWORD>(bytes), nullptr);
    // ERROR_MORE_DATA still fills in the counts. When more processes are assigned than listed, the
    // room grows to that count plus 16 and the query runs again, up to eight times in all.
    if (ok || ::GetLastError() == ERROR_MORE_DATA) {
      if (list->NumberOfAssignedProcesses <= list->NumberOfProcessIdsInList) {
        return std::vector<ULONG_PTR>(list->ProcessIdList,
                                      list->ProcessIdList + list->NumberOfProcessIdsInList);
      }
      room = list->NumberOfAssignedProcesses + 16;
      continue;
    }
    break;
  }
  return {};
}

std::string program_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  // size goes in as the buffer length and comes back as the path's length without its null.
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return "?";
  path.resize(size);
  return win32::to_utf8(path);
}

}  // namespace

bool RunJob::create() noexcept {
  job_.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!job_) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    // Kept because closing the handle may overwrite it, and callers read it after false.
    const DWORD error = ::GetLastError();
    job_.reset();
    ::SetLastError(error);
    return false;
  }
  return true;
}

bool RunJob::assign(HANDLE process) noexcept {
  return ::AssignProcessToJobObject(job_.get(), process) != FALSE;
}

void RunJob::terminate(UINT exit_code) noexcept {
  if (job_) ::TerminateJobObject(job_.get(), exit_code);
}

std::vector<LeakedProcess> RunJob::processes(DWORD except) const {
  std::vector<LeakedProcess> found;
  if (!job_) return found;
  for (const ULONG_PTR id : process_ids_in(job_.get())) {
    const auto pid = static_cast<DWORD>(id);
    if (pid == except) continue;
    LeakedProcess process{static_cast<std::int64_t>(pid), "?"};
    // Named only when the handle is surely of a process in this job: the
    // number may have been taken by another process since the list was read.
    // Full query rights where they are given (the run's own processes): Wine's
    // IsProcessInJob does not accept the limited ones.
    win32::Handle handle(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!handle) handle.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL in_job = FALSE;
    if (handle && ::IsProcessInJob(handle.get(), job_.get(), &in_job) && in_job) {
      process.command_line = program_of(handle.get());
    }
    found.push_back(std::move(process));
  }
  return found;
}

bool RunJob::empty_within(DWORD timeout_ms) const noexcept {
  if (!job_) return true;
  // Polled every 10 ms until no process is active or the deadline passes; a failed query counts as
  // not empty.
  const ULONGLONG until = ::GetTickCount64() + timeout_ms;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), nullptr)) {
      return false;
    }
    if (accounting.ActiveProcesses == 0) return true;
    if (::GetTickCount64() >= until) return false;
    ::Sleep(10);
  }
}

}  // namespace fixtures
