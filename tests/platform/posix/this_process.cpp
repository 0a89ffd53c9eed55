/*
 * Reports this process's id, widened to 64 bits.
 */
#include "platform/this_process.h"

#include <unistd.h>

namespace fixtures {

std::int64_t this_process_id() noexcept {
  return ::getpid();
}

}  // namespace fixtures
