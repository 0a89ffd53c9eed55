#pragma once

#include <memory>

// How the run learns that the user wants it to stop, in the system's terms:
// signals on POSIX, console control events on Windows.
namespace runner::system {

// While alive: the first interrupt sets the interrupt flag and makes
// interrupt_handle() set (a second one ends the process at once). On POSIX
// those are SIGINT and SIGTERM, SIGPIPE is ignored meanwhile, and a signal that
// was ignored when this was built stays ignored. Not nestable.
class InterruptHandlers {
 public:
  InterruptHandlers();  // throws std::system_error
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Whether the run has been interrupted.
bool interrupted() noexcept;

// Ends the process as the interrupt would have ended it had nothing caught it
// (by the signal's default action; on Windows with STATUS_CONTROL_C_EXIT).
// Only once interrupted() is true.
[[noreturn]] void end_as_interrupted() noexcept;

}  // namespace runner::system
