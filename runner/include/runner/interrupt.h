#pragma once

#include "runner/wait_handle.h"

namespace runner {

// A handle that becomes set (and stays set) once the run is interrupted;
// blocking waits in cases wait on it beside their own handles so that they can
// end their children and unwind. kNoWaitHandle outside run_tests().
WaitHandle interrupt_handle() noexcept;

}  // namespace runner
