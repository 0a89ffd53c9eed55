#include "system/interrupts.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "runner/interrupt.h"
#include "win32/unique_handle.h"

namespace runner {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<HANDLE> g_event{nullptr};
// Set once the run has wound down, for a handler that must not return before.
std::atomic<HANDLE> g_wound_down{nullptr};

// How long a console that is closing waits for us is the system's choice
// (about five seconds); this stays inside it.
constexpr DWORD kCloseGrace = 4500;

// Runs on a thread the system starts for the event.
BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      // A logoff reaches console programs of every session, not only the
      // user's own: not a request to stop this run.
      return FALSE;
  }
  if (g_interrupted.exchange(true)) {
    // Already stopping: a second interrupt ends the process now.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  if (const HANDLE set = g_event.load(); set != nullptr) ::SetEvent(set);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends once this returns: give the cases the time there is to
    // end their children and remove their sandboxes.
    if (const HANDLE done = g_wound_down.load(); done != nullptr) {
      ::WaitForSingleObject(done, kCloseGrace);
    }
  }
  return TRUE;
}

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

}  // namespace

WaitHandle interrupt_handle() noexcept {
  return g_event.load();
}

namespace system {

struct InterruptHandlers::Saved {
  // Manual-reset: once set it stays set for every waiter.
  win32::Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win32::Handle wound_down{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool installed = false;
};

InterruptHandlers::InterruptHandlers() : saved_(std::make_unique<Saved>()) {
  if (!saved_->event || !saved_->wound_down) throw_last_error("CreateEventW");
  g_interrupted.store(false);
  g_event.store(saved_->event.get());
  g_wound_down.store(saved_->wound_down.get());
  if (::SetConsoleCtrlHandler(&on_control, TRUE) == 0) throw_last_error("SetConsoleCtrlHandler");
  saved_->installed = true;
}

InterruptHandlers::~InterruptHandlers() {
  if (g_interrupted.load()) {
    // Stays installed: a closing console's handler waits for this, and a
    // second Ctrl-C until the process ends must still end it at once.
    ::SetEvent(saved_->wound_down.get());
    saved_.release();  // NOLINT(bugprone-unused-return-value): the handles live to the end
    return;
  }
  if (saved_->installed) ::SetConsoleCtrlHandler(&on_control, FALSE);
  g_event.store(nullptr);
  g_wound_down.store(nullptr);
}

bool interrupted() noexcept {
  return g_interrupted.load();
}

void end_as_interrupted() noexcept {
  // What the console's default handler would have ended the process with;
  // the C runtime's buffers go out first, as they would at exit.
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace system
}  // namespace runner
