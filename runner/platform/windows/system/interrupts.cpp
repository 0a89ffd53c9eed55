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
    case CTRL_LOGOFF_EVENT:
      // Reaches console programs whatever user logs off (a run in a service's
      // session sees every one): not a request to stop this run.
      return TRUE;
    default:
      return FALSE;
  }
  if (g_interrupted.exchange(true)) {
    // Already stopping: a second interrupt ends the process now.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  if (const HANDLE set = g_event.load(); set != nullptr) ::SetEvent(set);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends once this returns: give the cases the time there is to
    // end their children and remove their sandboxes. The run's own end
    // (end_as_interrupted) ends this wait sooner.
    ::Sleep(kCloseGrace);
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
  bool installed = false;
};

InterruptHandlers::InterruptHandlers() : saved_(std::make_unique<Saved>()) {
  if (!saved_->event) throw_last_error("CreateEventW");
  g_interrupted.store(false);
  g_event.store(saved_->event.get());
  if (::SetConsoleCtrlHandler(&on_control, TRUE) == 0) throw_last_error("SetConsoleCtrlHandler");
  saved_->installed = true;
}

InterruptHandlers::~InterruptHandlers() {
  if (g_interrupted.load()) {
    // Stays installed, its event with it: until the process ends, a second
    // Ctrl-C must still end it at once, and cases still running may wait.
    [[maybe_unused]] Saved* kept = saved_.release();
    return;
  }
  if (saved_->installed) ::SetConsoleCtrlHandler(&on_control, FALSE);
  g_event.store(nullptr);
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
