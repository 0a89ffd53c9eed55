#pragma once

namespace runner::system {

// A HANDLE to a file, pipe or console.
using OutputHandle = void*;
inline constexpr OutputHandle kNoOutputHandle = nullptr;

}  // namespace runner::system
