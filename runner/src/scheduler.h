#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "case_call.h"
#include "events.h"
#include "formatter.h"
#include "selection.h"
#include "system/interrupts.h"

namespace runner {

struct ScheduleSettings {
  std::size_t threads = 1;
  // With several threads, a case running this long is reported once as running long.
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
  // Once true, no further case starts.
  bool (*stop_requested)() noexcept = &system::interrupted;
  // Start no new case once one has failed (--fail-fast).
  bool fail_fast = false;
  // Once a case with an expected time has started, cases expecting less wait
  // this long (or until it ends) before they start: the long case's start adds
  // to the run's wall time and theirs does not, so it gets the CPU to itself.
  // Zero: no waiting.
  std::chrono::steady_clock::duration long_case_head_start{};
  // Shown when the run starts, when the selection was shuffled with it.
  std::optional<std::uint64_t> shuffle_seed;
  JudgeSettings judging;
};

// Runs the selected cases in the selection's order, up to `threads` at once,
// each on a thread of its own, and reports every event to `formatter` from the
// calling thread.
Totals run_cases(const Selection& selection, Formatter& formatter,
                 const ScheduleSettings& settings);

}  // namespace runner
