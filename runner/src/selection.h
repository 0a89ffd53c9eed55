#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "options.h"
#include "runner/test_case.h"

namespace runner {

struct PlannedCase {
  const TestCaseEntry* entry;
  bool runs;  // false: reported as ignored
};

// The selected cases in registry order, and how many the options left out.
struct Selection {
  std::vector<PlannedCase> cases;
  std::size_t filtered_out = 0;
};

Selection select_cases(std::span<const TestCaseEntry> registry, const Options& options);

}  // namespace runner
