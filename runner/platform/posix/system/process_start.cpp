#include "system/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "exit_status.h"

namespace runner::system {
namespace {

// Started with 0, 1 or 2 closed, the first descriptors the run opens would land
// there: its report would go into its own interrupt pipe. Each closed one is
// opened on /dev/null first; they are meant to be inherited, so no close-on-exec.
// Returns whether standard output was closed.
bool open_standard_descriptors() {
  bool output_was_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);  // NOLINT(android-cloexec-open)
    if (opened != fd) std::_Exit(kFailureStatus);    // nowhere to say why
    if (fd == STDOUT_FILENO) output_was_closed = true;
  }
  return output_was_closed;
}

// What the process may have inherited against it: SIGCHLD ignored makes the
// kernel reap children itself (waits fail with ECHILD), and blocked signals
// would never interrupt the run or wake its waits.
void reset_inherited_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, nullptr);
  sigset_t relied_on;
  sigemptyset(&relied_on);
  sigaddset(&relied_on, SIGINT);
  sigaddset(&relied_on, SIGTERM);
  sigaddset(&relied_on, SIGCHLD);
  ::pthread_sigmask(SIG_UNBLOCK, &relied_on, nullptr);
}

}  // namespace

StartState prepare_process() {
  StartState state;
  state.output_was_missing = open_standard_descriptors();
  reset_inherited_signals();
  return state;
}

}  // namespace runner::system
