/*
 * Returns the suite's own process id, widened to a signed 64-bit value.
 */
#include "platform/this_process.h"

#include <windows.h>

namespace fixtures {

std::int64_t this_process_id() noexcept {
  return static_cast<std::int64_t>(::GetCurrentProcessId());
}

}  // namespace fixtures
