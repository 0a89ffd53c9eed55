/*
 * Checks and kills reported processes by pid, reaping our own zombies first, since kill(pid, 0)
 * still succeeds on a zombie.
 */
#include "harness/processes.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace fault_harness {

bool process_gone(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void kill_if_alive(pid_t pid) {
  if (pid > 0 && !process_gone(pid)) ::kill(pid, SIGKILL);
}

}  // namespace fault_harness
