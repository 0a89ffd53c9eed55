#pragma once

#include <cstddef>
#include <optional>

#include "events.h"
#include "failure_block.h"
#include "runner/test_case.h"

namespace runner {

// How a finished run is turned into a verdict and what is shown of it.
struct JudgeSettings {
  std::size_t text_limit = kDefaultFailureTextLimit;  // 0: no limit
  // With --ensure-time: a passing case that ran this long fails.
  std::optional<Seconds> critical_time;
};

// Calls the case's run function, which turns whatever the body threw into an
// outcome itself.
RunOutcome call_case(const TestCaseEntry& entry) noexcept;

// How the case ended, given how its run went: a case that expects to fail
// passes only when it fails.
CaseEnd judge(const TestCaseEntry& entry, RunOutcome outcome, Seconds time,
              const JudgeSettings& settings);

// How a disabled case that is not run ends.
CaseEnd ignored_end(const TestCaseEntry& entry);

// How a case ends that could not be run at all.
CaseEnd unstarted_end(const TestCaseEntry& entry, std::string text, const JudgeSettings& settings);

}  // namespace runner
