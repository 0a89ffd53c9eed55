#pragma once

#include <cstdint>

namespace fixtures {

// The suite's own process id.
std::int64_t this_process_id() noexcept;

}  // namespace fixtures
