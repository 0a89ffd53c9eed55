#pragma once

// A finished child's status as the system gives it, and the exit status in
// it: POSIX gives a wait status (a signal may have ended the child), Windows
// an exit code, always present.
#include <optional>

#include "test_support/child_process.h"

namespace fault_harness {

int raw_status(const test_support::ChildResult& result);

std::optional<int> exit_status_of(int raw_status);

}  // namespace fault_harness
