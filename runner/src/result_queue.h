#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "events.h"
#include "runner/test_case.h"

namespace runner {

// A case's run as a worker hands it over: which planned case, how it went, how long it took.
struct Finished {
  std::size_t slot = 0;
  RunOutcome outcome;
  Seconds time{};
};

// Workers push; the reporting thread pops.
class ResultQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void push(Finished finished);
  // The oldest result; nothing when `deadline` passes first. No deadline: waits as long as it
  // takes.
  std::optional<Finished> pop(std::optional<Clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Finished> results_;
};

}  // namespace runner
