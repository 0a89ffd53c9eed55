#pragma once

// What the runner's process may have inherited against it, set right before
// the run starts.
namespace runner::system {

struct StartState {
  // Standard output was closed or missing: the report then reaches nobody.
  bool output_was_missing = false;
};

// Standard input, output and error that are closed or missing are opened on
// the null device, so that nothing the run opens lands in their place and
// writing the report never fails for want of them; POSIX signal state that
// would stop waits or interrupts from working is reset.
StartState prepare_process();

}  // namespace runner::system
