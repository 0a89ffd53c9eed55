#include "runner/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <ostream>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "fd_output.h"
#include "interrupt_handlers.h"
#include "session.h"

namespace runner {
namespace {

// Started with 0, 1 or 2 closed, the first descriptors the run opens would land
// there: its report would go into its own interrupt pipe. Each closed one is
// opened on /dev/null first; they are meant to be inherited, so no close-on-exec.
// Returns whether standard output was closed: the report then reaches nobody.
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

int run_with_handlers(std::span<const TestCaseEntry> registry,
                      std::span<const std::string_view> args, std::span<const ExtraOption> extras,
                      bool output_was_closed) {
  try {
    // SIGPIPE is ignored while the handlers live: a closed pipe is then an
    // error of the write, noticed here, not the end of the process.
    const InterruptHandlers handlers;
    FdOutputBuffer out_buffer(STDOUT_FILENO);
    std::ostream out(&out_buffer);
    SessionSettings settings;
    settings.extras = extras;
    int status =
        run_session(registry, args, {out, std::cerr, ::isatty(STDOUT_FILENO) == 1}, settings);
    out.flush();
    const int error = output_was_closed ? EBADF : out_buffer.error();
    if (error != 0) {
      std::cerr << "error: the report could not be written to standard output: "
                << std::strerror(error) << '\n'
                << std::flush;
      status = kFailureStatus;
    }
    return status;
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
}

}  // namespace

int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv,
              const BinaryExtension& extension) {
  const bool output_was_closed = open_standard_descriptors();
  reset_inherited_signals();
  const std::vector<std::string_view> args(argv, argv + std::max(argc, 0));
  const int status = run_with_handlers(registry, args, extension.options, output_was_closed);
  if (extension.after_cases != nullptr) extension.after_cases();
  if (const int signal = caught_signal(); signal != 0) reraise(signal);
  return status;
}

}  // namespace runner
