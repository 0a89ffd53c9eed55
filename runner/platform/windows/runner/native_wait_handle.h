#pragma once

namespace runner {

// A HANDLE (an event, a pipe, a process) that is set once it is signalled.
using WaitHandle = void*;
inline constexpr WaitHandle kNoWaitHandle = nullptr;

}  // namespace runner
