/*
 * Starts and watches a child on Windows. The constructor creates a job whose processes end when
 * its handle closes, opens NUL and the output files or pipes, and lets only those handles be
 * inherited. It starts the child suspended, puts it in the job and resumes it, then gives each
 * pipe's read end to a reader thread. The threads append to result_ under mutex_, signal changed_
 * and count down open_streams_ as each pipe ends. wait_for_error_text and finish wait on that
 * condition, and end_and_join ends the job so the pipes close and the threads can be joined.
 */
#include "test_support/child_process.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "win32/text.h"

namespace test_support {
namespace {

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Quoted as the C runtime splits a command line: backslashes are literal
// unless they precede a double quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty one
  // still gets quotes, or it would vanish when the line is split.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote: two backslashes then
    // a quote come out as five backslashes then the quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    // Backslashes not followed by a quote are written as they came.
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled: an argument ending
  // in one backslash ends in two, then the quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring upper(std::wstring_view text) {
  std::wstring result(text);
  // Upper-casing per character, used here only to compare names without case.
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towupper(c));
  return result;
}

// The inherited block with the overrides laid over it (names compared without
// case), sorted by name as CreateProcessW wants it.
std::wstring environment_block(const EnvOverrides& overrides) {
  std::vector<std::wstring> entries;
  // The overrides go in first; inherited entries they name are then left out.
  for (const auto& [name, value] : overrides) {
    entries.push_back(win32::to_wide(name) + L"=" + win32::to_wide(value));
  }
  const auto name_of = [](const std::wstring& entry) {
    // Entries like "=C:=C:\x" keep their leading '='.
    return upper(std::wstring_view(entry).substr(0, entry.find(L'=', 1)));
  };
  if (wchar_t* inherited = ::GetEnvironmentStringsW(); inherited != nullptr) {
    // Each entry is NUL-terminated and the block ends with one more NUL, which is where the walk
    // stops.
    for (const wchar_t* at = inherited; *at != L'\0'; at += std::wcslen(at) + 1) {
      const std::wstring entry(at);
      const std::wstring name = name_of(entry);
      // Names are compared in upper case, so an override named Path replaces an inherited PATH.
      const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
        return upper(win32::to_wide(o.first)) == name;
      });
      if (!replaced) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  // The sort compares upper-cased names only, not values.
  std::sort(entries.begin(), entries.end(),
            [&](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
  std::wstring block;
  // Each entry keeps its own NUL and a final NUL ends the block; the std::wstring holds the
  // embedded NULs.
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

win32::Handle inheritable_file(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  // The handle is created inheritable so it can be put in the child's handle list below.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle handle(::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) throw_last_error("CreateFileW " + file.string());
  return handle;
}

// A pipe whose write end alone is inheritable.
std::pair<win32::Handle, win32::Handle> output_pipe() {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Both ends start inheritable, and the read end then loses the flag, so only the write end can
  // pass to the child.
  if (::CreatePipe(&read_end, &write_end, &inherited, 0) == 0) throw_last_error("CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return {win32::Handle(read_end), win32::Handle(write_end)};
}

}  // namespace

bool exited_with(const ChildResult& result, int status) {
  // The int is compared as a DWORD, so -1 matches the exit code 0xFFFFFFFF.
  return result.exit_code == static_cast<DWORD>(status);
}

MonitoredChild::MonitoredChild(const ChildCommand& command) {
  job_.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!job_) throw_last_error("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With kill-on-close, every process still in the job ends when the last handle to the job
  // closes.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  const win32::Handle input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  win32::Handle out_read;
  win32::Handle out_write;
  win32::Handle err_read;
  win32::Handle err_write;
  // With without_stdout_ both output handles stay null, so the child has no standard output and no
  // reader is started for it.
  if (command.without_stdout_) {
    // Left null.
  } else if (command.stdout_file_) {
    out_write = inheritable_file(*command.stdout_file_, GENERIC_WRITE, CREATE_ALWAYS);
  } else {
    std::tie(out_read, out_write) = output_pipe();
  }
  if (command.stderr_file_) {
    err_write = inheritable_file(*command.stderr_file_, GENERIC_WRITE, CREATE_ALWAYS);
  } else {
    std::tie(err_read, err_write) = output_pipe();
  }

  // Only the three standard handles reach the child.
  std::vector<HANDLE> inherited = {input.get(), err_write.get()};
  // A null handle cannot go in the list, so the output end is added only when there is one.
  if (out_write) inherited.push_back(out_write.get());
  // The first call only reports the size that a one-entry attribute list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (::InitializeProcThreadAttributeList(attributes, 1, 0, &size) == 0) {
    throw_last_error("InitializeProcThreadAttributeList");
  }
  ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // STARTF_USESTDHANDLES makes the three handles below the child's standard ones.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write ? out_write.get() : nullptr;
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes;

  std::wstring line;
  append_quoted(line, command.program_.wstring());
  for (const std::string& arg : command.args_) {
    line += L' ';
    append_quoted(line, win32::to_wide(arg));
  }
  std::wstring environment = environment_block(command.env_);
  // An empty path becomes nullptr, so the child keeps this process's working directory.
  const std::wstring cwd = command.cwd_ ? command.cwd_->wstring() : std::wstring();
  PROCESS_INFORMATION info{};
  // The child starts suspended so it runs nothing before it is in the job, and whatever it starts
  // then joins the job as well.
  const BOOL started = ::CreateProcessW(
      command.program_.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | (command.new_console_ ? CREATE_NEW_CONSOLE : CREATE_NEW_PROCESS_GROUP) |
          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
      environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info);
  ::DeleteProcThreadAttributeList(attributes);
  if (started == 0) throw_last_error("CreateProcessW " + command.program_.string());
  process_.reset(info.hProcess);
  // The thread handle is needed only to resume the child and closes when the constructor returns.
  const win32::Handle thread(info.hThread);
  pid_ = info.dwProcessId;
  ::AssignProcessToJobObject(job_.get(), process_.get());
  ::ResumeThread(thread.get());

  // The child holds the write ends now; ours would keep the pipes open.
  out_write.reset();
  err_write.reset();
  // Each reader thread owns its read end. open_streams_ counts only the pipes being read, so a
  // stream sent to a file, or left out, is never waited on.
  if (out_read) {
    ++open_streams_;
    readers_.emplace_back(
        [this, pipe = out_read.release()] { read_into(pipe, &ChildResult::out); });
  }
  if (err_read) {
    ++open_streams_;
    readers_.emplace_back(
        [this, pipe = err_read.release()] { read_into(pipe, &ChildResult::err); });
  }
}

void MonitoredChild::read_into(HANDLE pipe, std::string ChildResult::*stream) {
  // Owned here so that the read end closes when the thread finishes.
  const win32::Handle owned(pipe);
  char chunk[4096];
  DWORD got = 0;
  // ReadFile fails once every write end has closed; that failure or a zero count ends the loop.
  while (::ReadFile(owned.get(), chunk, sizeof chunk, &got, nullptr) != 0 && got != 0) {
    // Each append is made under the lock, so out(), err() and waiters only ever see whole chunks.
    const std::lock_guard lock(mutex_);
    (result_.*stream).append(chunk, got);
    changed_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  // The stream's end is counted and announced so that waiters on streams_done wake up.
  --open_streams_;
  changed_.notify_all();
}

MonitoredChild::~MonitoredChild() {
  end_and_join();
}

void MonitoredChild::end_and_join() noexcept {
  // Ending the job closes every write end its processes held.
  ::TerminateJobObject(job_.get(), 1);
  // The joinable check lets this run twice, once from finish and again from the destructor.
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
}

bool MonitoredChild::wait_for_error_text(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also stops when both streams end, so the last check tells a found text apart
  // from ended streams.
  return changed_.wait_for(lock, limit, [&] {
    return result_.err.find(text) != std::string::npos || streams_done();
  }) && result_.err.find(text) != std::string::npos;
}

bool MonitoredChild::running() {
  // A zero timeout only tests whether the process handle is signalled, without waiting.
  return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<ChildResult> MonitoredChild::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The process's own end is awaited first, then the streams up to the same deadline, because a
  // process the child started can keep the pipes open after the child ends.
  if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    end_and_join();
    return std::nullopt;
  }
  {
    std::unique_lock lock(mutex_);
    // A false result means the deadline passed with a stream still open.
    if (!changed_.wait_until(lock, deadline, [&] { return streams_done(); })) {
      lock.unlock();
      end_and_join();
      return std::nullopt;
    }
  }
  // Both streams have ended, so ending the job here only stops what the child left running and
  // lets the threads be joined.
  end_and_join();
  ::GetExitCodeProcess(process_.get(), &result_.exit_code);
  const std::lock_guard lock(mutex_);
  return result_;
}

std::string MonitoredChild::out() const {
  // The copy is taken under the lock, because a reader thread may be appending at the same time.
  const std::lock_guard lock(mutex_);
  return result_.out;
}

std::string MonitoredChild::err() const {
  const std::lock_guard lock(mutex_);
  return result_.err;
}

}  // namespace test_support
