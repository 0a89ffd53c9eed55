#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "runner/test_case.h"

namespace runner {

using Seconds = std::chrono::duration<double>;

enum class Verdict { ok, failed, ignored };

// How one case ended.
struct CaseEnd {
  const TestCaseEntry* entry = nullptr;
  Verdict verdict = Verdict::ok;
  // The failure text of a failed case (as shown: bounded), or the reason of an
  // ignored one.
  std::optional<std::string> message;
  Seconds time{};
  // What a failed case shows in its block, where libtest shows the captured
  // output: the text, then the diagnosis section when there is one. Ends in a
  // line feed; empty for other cases.
  std::string block;
  // Failed only because it ran for its critical time or longer (--ensure-time).
  bool time_limit_exceeded = false;
};

struct Totals {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  Seconds time{};
  bool interrupted = false;    // some cases may not have run
  bool stopped_early = false;  // --fail-fast left cases unstarted

  std::size_t reported() const noexcept { return passed + failed + ignored; }
  bool success() const noexcept { return failed == 0 && !interrupted; }
};

}  // namespace runner
