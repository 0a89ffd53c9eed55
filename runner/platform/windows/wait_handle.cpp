/*
 * Waits on a Windows handle for at most the timeout. Without a handle, it sleeps the whole timeout
 * out and reports not set.
 */
#include "runner/wait_handle.h"

#include <windows.h>

namespace runner {

bool is_set_within(WaitHandle handle, std::chrono::milliseconds timeout) noexcept {
  const auto wait = static_cast<DWORD>(timeout.count());
  if (handle == kNoWaitHandle) {
    if (wait != 0) ::Sleep(wait);
    return false;
  }
  return ::WaitForSingleObject(handle, wait) == WAIT_OBJECT_0;
}

}  // namespace runner
