#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "runner/test_case.h"

namespace runner {

using Seconds = std::chrono::duration<double>;

enum class Verdict { ok, failed, ignored };

// How one case ended. The message is the failure text of a failed case or the
// reason of an ignored one.
struct CaseEnd {
  const TestCaseEntry* entry = nullptr;
  Verdict verdict = Verdict::ok;
  std::optional<std::string> message;
  Seconds time{};
};

struct Totals {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  Seconds time{};
  bool interrupted = false;  // some cases may not have run

  std::size_t reported() const noexcept { return passed + failed + ignored; }
  bool success() const noexcept { return failed == 0 && !interrupted; }
};

}  // namespace runner
