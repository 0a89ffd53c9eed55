#include "harness/processes.h"

#include <windows.h>


#include "win32/unique_handle.h"

namespace fault_harness {

namespace {

win32::Handle open_process(pid_t pid, DWORD access) {
  return win32::Handle(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
}

}  // namespace

// A process id that opens no process, or whose process has ended: Windows
// keeps an ended process's object while anyone holds a handle to it.
bool process_gone(pid_t pid) {
  const win32::Handle process = open_process(pid, SYNCHRONIZE);
  if (!process) return true;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

void kill_if_alive(pid_t pid) {
  if (pid <= 0) return;
  const win32::Handle process = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE);
  if (process && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
  }
}

}  // namespace fault_harness
