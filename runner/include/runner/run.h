#pragma once

#include <span>

#include "runner/test_case.h"

namespace runner {

// The whole test binary's life after main(): opens descriptors 0, 1 and 2 on
// /dev/null where they are closed, resets SIGCHLD to its default and unblocks
// SIGINT, SIGTERM and SIGCHLD, parses argv (argv[0] is the program), runs the
// selected cases and returns the process status: 0 when no case failed, 101
// when one did, the command line was wrong or the report could not be written
// to standard output (said on standard error). When the run
// was interrupted by SIGINT or SIGTERM it lets the running cases finish, then
// re-raises that signal with its default action and does not return.
int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv);

// Called once every case has ended, before run_tests returns or raises the
// interrupting signal again: where a binary ends what its cases may have left
// running. It is called whatever the outcome, even when no case ran.
using AfterCases = void (*)() noexcept;

// The same, calling after_cases (null: nothing) once the cases have ended.
int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv,
              AfterCases after_cases);

}  // namespace runner
