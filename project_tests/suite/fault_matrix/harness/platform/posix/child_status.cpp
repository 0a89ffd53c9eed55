/*
 * On POSIX the raw status is the wait status, and a child ended by a signal has no exit status.
 */
#include "harness/platform/child_status.h"

#include <sys/wait.h>

namespace fault_harness {

int raw_status(const test_support::ChildResult& result) {
  return result.wait_status;
}

std::optional<int> exit_status_of(int raw_status) {
  if (!WIFEXITED(raw_status)) return std::nullopt;
  return WEXITSTATUS(raw_status);
}

}  // namespace fault_harness
