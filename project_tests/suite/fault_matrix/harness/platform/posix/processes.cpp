#include "harness/processes.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace fault_harness {

using Clock = std::chrono::steady_clock;

bool process_gone(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (process_gone(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_if_alive(pid_t pid) {
  if (pid > 0 && !process_gone(pid)) ::kill(pid, SIGKILL);
}

}  // namespace fault_harness
