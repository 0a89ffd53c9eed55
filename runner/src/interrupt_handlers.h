#pragma once

#include <signal.h>

#include <array>

#include "posix/unique_fd.h"

namespace runner {

// While alive: SIGINT and SIGTERM set the interrupt flag and make interrupt_handle()
// readable (a second one ends the process at once), and SIGPIPE is ignored.
// A signal that was ignored when it was built stays ignored. Not nestable.
class InterruptHandlers {
 public:
  InterruptHandlers();  // throws std::system_error
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  struct Saved {
    int signal;
    bool replaced = false;
    struct sigaction previous {};
  };
  void replace(Saved& saved, void (*handler)(int));

  posix::UniqueFd read_end_;
  posix::UniqueFd write_end_;
  std::array<Saved, 3> saved_{Saved{SIGINT}, Saved{SIGTERM}, Saved{SIGPIPE}};
};

// The first interrupting signal caught, 0 when none was.
int caught_signal() noexcept;

// Ends the process by `signal` with its default action, as if never caught.
[[noreturn]] void reraise(int signal) noexcept;

}  // namespace runner
