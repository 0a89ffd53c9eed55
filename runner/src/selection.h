#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "options.h"
#include "runner/test_case.h"

namespace runner {

struct PlannedCase {
  const TestCaseEntry* entry;
  bool runs;  // false: reported as ignored
};

// How long a planned case is expected to take: nothing for one that does not run.
inline std::chrono::milliseconds expected_time(const PlannedCase& planned) {
  return planned.runs ? planned.entry->expected_time : std::chrono::milliseconds(0);
}

// The selected cases in the order of their names, and how many the options left out.
struct Selection {
  std::vector<PlannedCase> cases;
  std::size_t filtered_out = 0;
};

Selection select_cases(std::span<const TestCaseEntry> registry, const Options& options);

// Moves the cases expected to take longest to the front, the others keeping
// their order: with several threads, a case that waits out a long time limit
// then runs beside the short ones instead of starting after them.
void start_long_cases_first(std::vector<PlannedCase>& cases);

// Puts the cases in an order that depends only on `seed` and the cases, so that
// a seed shown once gives the same order again.
void shuffle_cases(std::vector<PlannedCase>& cases, std::uint64_t seed);

}  // namespace runner
