#pragma once

namespace runner {

// A descriptor that becomes readable (and stays readable) once the run is
// interrupted; blocking waits in cases poll it beside their own descriptors so
// that they can end their children and unwind. -1 outside run_tests().
int interrupt_fd() noexcept;

}  // namespace runner
