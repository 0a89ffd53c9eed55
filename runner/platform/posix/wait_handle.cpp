/*
 * On POSIX a wait handle is a descriptor, set once it becomes readable within the timeout.
 */
#include "runner/wait_handle.h"

#include "posix/poll.h"

namespace runner {

bool is_set_within(WaitHandle handle, std::chrono::milliseconds timeout) noexcept {
  return posix::readable_within(handle, static_cast<int>(timeout.count()));
}

}  // namespace runner
