/*
 * Polls process_gone every 20 ms and checks once more before giving up, so even a zero limit gets
 * one check.
 */
#include "harness/processes.h"

#include <thread>

namespace fault_harness {

bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (process_gone(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace fault_harness
