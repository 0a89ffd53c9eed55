#pragma once

#include <chrono>

#include "events.h"
#include "formatter.h"
#include "runner/interrupt.h"
#include "selection.h"

namespace runner {

struct ScheduleSettings {
  unsigned threads = 1;
  // With several threads, a case running this long is reported once as running long.
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
  // Once true, no further case starts.
  bool (*stop_requested)() noexcept = &interrupted;
};

// Runs the selected cases in registry order, up to `threads` at once, each on a
// thread of its own, and reports every event to `formatter` from the calling thread.
Totals run_cases(const Selection& selection, Formatter& formatter,
                 const ScheduleSettings& settings);

}  // namespace runner
