#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "run_environment.h"
#include "runner/test_case.h"
#include "scheduler.h"

namespace runner {

struct SessionIo {
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;
};

struct SessionSettings {
  // How cases are run; the thread count, fail-fast, the seed and how cases are
  // judged are taken from the command line and the environment.
  ScheduleSettings schedule;
  Environment environment = &process_environment;
  // With neither --test-threads nor RUST_TEST_THREADS, every selected case
  // starts at once up to this many: cases mostly wait on their children, so
  // the number of CPUs says little about how many can run side by side.
  std::size_t most_default_threads = 32;
  // The binary's own options.
  std::span<const ExtraOption> extras;
  // Whether the output shows colour codes, when the system says so itself (a
  // Windows console); otherwise the terminal's kind in the environment says.
  std::optional<bool> out_shows_color;
};

// One run of the registry as the command line asks, writing to `io`; returns
// the process status (0, or 101 when a case failed or the command line was wrong).
// argv[0] is the program. Signals are not its business.
int run_session(std::span<const TestCaseEntry> registry, std::span<const std::string_view> argv,
                SessionIo io, const SessionSettings& settings);

}  // namespace runner
