#pragma once

namespace runner {

// The status of a run in which a case failed, the command line or the
// environment was wrong, or the report could not be written: libtest's.
inline constexpr int kFailureStatus = 101;

}  // namespace runner
