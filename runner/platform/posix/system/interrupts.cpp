/*
 * Turns SIGINT and SIGTERM into a self-pipe: the handler records the first signal and writes one
 * byte to a nonblocking pipe whose read end, published through interrupt_handle(), then stays
 * readable so waits can poll it. InterruptHandlers creates and publishes the pipe and installs the
 * handlers, with SIGPIPE ignored, saving the previous actions, which its destructor restores.
 * interrupted() reports whether a signal arrived and end_as_interrupted() ends the process as that
 * signal would. A second signal while stopping kills at once.
 */
#include "system/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "posix/unique_fd.h"
#include "runner/interrupt.h"

namespace runner {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Zero while uninterrupted, then the first signal's number.
std::atomic<int> g_signal{0};
std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};

void set_default_action(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Async-signal-safe only: atomics, sigaction, raise, write.
void on_interrupt(int signal) {
  const int saved_errno = errno;
  int none = 0;
  // On failure none receives the stored signal; only the first signal is kept.
  if (!g_signal.compare_exchange_strong(none, signal)) {
    // Already stopping: a second signal ends the process now, once this handler returns.
    set_default_action(signal);
    ::raise(signal);
  }
  // The byte is never read, so the pipe stays readable for every poller; when it
  // is full, it is readable already.
  const char byte = 1;
  // The nonblocking write end makes a full pipe fail with EAGAIN instead of blocking the handler.
  [[maybe_unused]] const ssize_t written = ::write(g_write_fd.load(), &byte, 1);
  // Restored because the interrupted code may be between a call and its errno check.
  errno = saved_errno;
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct SavedAction {
  int signal;
  bool replaced = false;
  struct sigaction previous {};
};

void replace(SavedAction& saved, void (*handler)(int)) {
  if (::sigaction(saved.signal, nullptr, &saved.previous) != 0) throw_errno("sigaction");
  // A signal already ignored stays ignored and its replaced flag stays false, so the destructor
  // leaves it alone.
  if (saved.previous.sa_handler == SIG_IGN && handler != SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(saved.signal, &action, nullptr) != 0) throw_errno("sigaction");
  saved.replaced = true;
}

}  // namespace

WaitHandle interrupt_handle() noexcept {
  return g_read_fd.load();
}

namespace system {

struct InterruptHandlers::Saved {
  posix::UniqueFd read_end;
  posix::UniqueFd write_end;
  std::array<SavedAction, 3> actions{SavedAction{SIGINT}, SavedAction{SIGTERM},
                                     SavedAction{SIGPIPE}};
};

InterruptHandlers::InterruptHandlers() : saved_(std::make_unique<Saved>()) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of child processes.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("pipe2");
  saved_->read_end.reset(fds[0]);
  saved_->write_end.reset(fds[1]);
  // The flag is cleared and the write end published before any handler is installed, so the
  // handler never sees the previous run's state.
  g_signal.store(0);
  g_write_fd.store(fds[1]);
  g_read_fd.store(fds[0]);
  replace(saved_->actions[0], &on_interrupt);
  replace(saved_->actions[1], &on_interrupt);
  replace(saved_->actions[2], SIG_IGN);
}

InterruptHandlers::~InterruptHandlers() {
  for (SavedAction& saved : saved_->actions) {
    if (saved.replaced) ::sigaction(saved.signal, &saved.previous, nullptr);
  }
  g_read_fd.store(-1);
  g_write_fd.store(-1);
}

bool interrupted() noexcept {
  return g_signal.load() != 0;
}

// Expects a recorded signal; unblocking it lets raise() deliver it on this thread.
void end_as_interrupted() noexcept {
  const int signal = g_signal.load();
  set_default_action(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // reached only if the signal did not end the process
}

}  // namespace system
}  // namespace runner
