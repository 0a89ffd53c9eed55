#pragma once

#include <span>

#include "runner/extra_option.h"
#include "runner/test_case.h"

namespace runner {

// What a test binary adds to the runner: options of its own, which its cases
// read with option_value(), and a call once every case has ended, before
// run_tests returns or raises the interrupting signal again (where a binary
// ends what its cases may have left running; made whatever the outcome, even
// when no case ran).
struct BinaryExtension {
  std::span<const ExtraOption> options;
  void (*after_cases)() noexcept = nullptr;
};

// The whole test binary's life after main(): makes the standard streams
// usable (on POSIX: opens descriptors 0, 1 and 2 on /dev/null where they are
// closed, resets SIGCHLD to its default and unblocks SIGINT, SIGTERM and
// SIGCHLD; on Windows: missing standard handles go to NUL, and standard
// output and error are binary, so that "\n" stays "\n"), parses argv (argv[0]
// is the program), runs the selected cases and returns the process status: 0
// when no case failed, 101 when one did, the command line was wrong or the
// report could not be written to standard output (said on standard error).
// When the run was interrupted (SIGINT or SIGTERM; Ctrl-C, Ctrl-Break or the
// console closing on Windows) it lets the running cases finish, then ends the
// process as the interrupt would have: the signal re-raised with its default
// action, or on Windows exit status STATUS_CONTROL_C_EXIT. It then does not return.
int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv,
              const BinaryExtension& extension = {});

}  // namespace runner
