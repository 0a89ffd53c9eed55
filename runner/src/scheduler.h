#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "case_call.h"
#include "events.h"
#include "formatter.h"
#include "runner/interrupt.h"
#include "selection.h"

namespace runner {

struct ScheduleSettings {
  std::size_t threads = 1;
  // With several threads, a case running this long is reported once as running long.
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
  // Once true, no further case starts.
  bool (*stop_requested)() noexcept = &interrupted;
  // Start no new case once one has failed (--fail-fast).
  bool fail_fast = false;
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
