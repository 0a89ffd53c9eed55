#pragma once

#include "events.h"
#include "runner/test_case.h"

namespace runner {

// Calls the case's run function; never throws.
RunOutcome call_case(const TestCaseEntry& entry) noexcept;

// How the case ended, given how its run went: a case that expects to fail
// passes only when it fails.
CaseEnd judge(const TestCaseEntry& entry, RunOutcome outcome, Seconds time);

// How a disabled case that is not run ends.
CaseEnd ignored_end(const TestCaseEntry& entry);

}  // namespace runner
