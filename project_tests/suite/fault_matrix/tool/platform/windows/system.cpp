#include "platform/system.h"

#include <windows.h>

#include <tlhelp32.h>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "win32/text.h"
#include "win32/unique_handle.h"

// Windows has no signals to end by, no FIFOs, and no sessions a process can
// leave its parent's job by: those faults are not available here. A process
// left holding the output pipes is the tool itself, started again with the
// variable below set.
namespace faulty::platform {

namespace {

constexpr wchar_t kHoldPipesFor[] = L"FAULTY_VESK_HOLD_PIPES_MS";

[[noreturn]] void die(const std::string& what) {
  const DWORD error = ::GetLastError();
  throw std::runtime_error(what + ": " + win32::system_message(error));
}

[[noreturn]] void not_available(const std::string& what) {
  throw std::runtime_error(what + " is not available on Windows");
}

void write_all(DWORD which, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      die("write");
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

void run_left_behind_process_if_one() {
  wchar_t value[32];
  const DWORD length = ::GetEnvironmentVariableW(kHoldPipesFor, value, 32);
  if (length == 0 || length >= 32) return;
  ::Sleep(static_cast<DWORD>(std::wcstoul(value, nullptr, 10)));
  std::exit(0);
}

// The standard handles this process was given: Windows has no cheap listing
// of every handle a process holds.
std::vector<int> own_descriptors() {
  std::vector<int> fds;
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    const HANDLE handle = ::GetStdHandle(which[fd]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) fds.push_back(fd);
  }
  return fds;
}

std::int64_t process_id() {
  return ::GetCurrentProcessId();
}

std::int64_t parent_process_id() {
  const win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

void write_standard_output(std::string_view bytes) {
  write_all(STD_OUTPUT_HANDLE, bytes);
}

void write_standard_error(std::string_view bytes) {
  write_all(STD_ERROR_HANDLE, bytes);
}

void sleep_for(std::chrono::milliseconds span) {
  ::Sleep(static_cast<DWORD>(span.count()));
}

std::int64_t leave_grandchild(bool own_session) {
  if (own_session) not_available("a process in a session of its own");
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) die("GetModuleFileNameW");
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  // The child reads the variable from the environment it inherits; this
  // process ends soon after and no longer needs its own.
  if (!::SetEnvironmentVariableW(kHoldPipesFor, L"60000")) die("SetEnvironmentVariableW");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  std::wstring command_line = L"faulty_vesk";
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &info);
  ::SetEnvironmentVariableW(kHoldPipesFor, nullptr);
  if (!started) die("CreateProcessW");
  const win32::Handle process(info.hProcess);
  const win32::Handle thread(info.hThread);
  return info.dwProcessId;
}

std::int64_t leave_daemon_writing_home(std::chrono::milliseconds) {
  not_available("a daemon in a session of its own");
}

std::int64_t leave_daemon_without_environment(const std::string&) {
  not_available("a daemon in a session of its own");
}

void make_fifo(const std::filesystem::path&) {
  not_available("a FIFO");
}

// SIGKILL's number: a fault table that names it is the same on every system.
int uncatchable_signal() {
  return 9;
}

void end_by_signal(int) {
  not_available("ending by a signal");
}

}  // namespace faulty::platform
