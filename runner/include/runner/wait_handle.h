#pragma once

#include <chrono>

// WaitHandle and kNoWaitHandle, as the system being built for spells them.
#include "runner/native_wait_handle.h"

namespace runner {

// Whether the handle is set (a descriptor readable, an event signalled) within
// the timeout; zero asks about this moment. kNoWaitHandle is never set: the
// call then only sleeps for the timeout.
bool is_set_within(WaitHandle handle, std::chrono::milliseconds timeout) noexcept;

inline bool is_set(WaitHandle handle) noexcept {
  return is_set_within(handle, std::chrono::milliseconds(0));
}

}  // namespace runner
