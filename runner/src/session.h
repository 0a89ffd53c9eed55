#pragma once

#include <chrono>
#include <ostream>
#include <span>
#include <string_view>

#include "runner/interrupt.h"
#include "runner/test_case.h"

namespace runner {

struct SessionIo {
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;
};

struct SessionSettings {
  unsigned default_threads = 1;
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
  bool (*stop_requested)() noexcept = &interrupted;
};

// One run of the registry as the command line asks, writing to `io`; returns
// the process status (0, or 101 when a case failed or the command line was wrong).
// argv[0] is the program. Signals are not its business.
int run_session(std::span<const TestCaseEntry> registry, std::span<const std::string_view> argv,
                SessionIo io, const SessionSettings& settings);

}  // namespace runner
