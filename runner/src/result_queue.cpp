/*
 * A mutex-guarded FIFO of finished cases: push appends and wakes one waiter after releasing the
 * lock, and pop blocks until a result exists or the deadline passes, its predicate covering
 * spurious wakeups.
 */
#include "result_queue.h"

namespace runner {

void ResultQueue::push(Finished finished) {
  {
    const std::lock_guard lock(mutex_);
    results_.push_back(std::move(finished));
  }
  ready_.notify_one();
}

std::optional<Finished> ResultQueue::pop(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto has_result = [this] { return !results_.empty(); };
  if (!deadline) {
    ready_.wait(lock, has_result);
  } else if (!ready_.wait_until(lock, *deadline, has_result)) {
    return std::nullopt;
  }
  Finished finished = std::move(results_.front());
  results_.pop_front();
  return finished;
}

}  // namespace runner
