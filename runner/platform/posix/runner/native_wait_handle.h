#pragma once

namespace runner {

// A descriptor that is set once it is readable.
using WaitHandle = int;
inline constexpr WaitHandle kNoWaitHandle = -1;

}  // namespace runner
