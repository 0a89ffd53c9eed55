/*
 * On Windows the raw status is the exit code, so an exit status always exists.
 */
#include "harness/platform/child_status.h"

namespace fault_harness {

int raw_status(const test_support::ChildResult& result) {
  return static_cast<int>(result.exit_code);
}

std::optional<int> exit_status_of(int raw_status) {
  return raw_status;
}

}  // namespace fault_harness
