#pragma once

namespace runner::system {

// A descriptor.
using OutputHandle = int;
inline constexpr OutputHandle kNoOutputHandle = -1;

}  // namespace runner::system
