#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/test_case.h"

namespace runner_test {

// A failure text with what escaping must get right: quotes, backslashes, line
// breaks, a tab, control characters, a byte that is not UTF-8, and a valid é.
inline constexpr std::string_view kTrickyText =
    "assertion `left == right` failed: say \"hi\" to C:\\dir\n"
    "  left: \"a\tb\"\n"
    " right: bell\x07 esc\x1b bad\xff \xc3\xa9nd";

inline constexpr std::string_view kRuntimeErrorText = "disk on fire";
inline constexpr std::string_view kForeignExceptionText =
    "the case threw an exception that is not a std::exception";
inline constexpr std::string_view kUnexpectedPassText =
    "the case was expected to fail, but it passed";
inline constexpr std::string_view kReason = "waits for the fixture rewrite";

// Eight cases, in this order: math::adds (passes), math::divides_by_zero
// (CaseFailure with kTrickyText), io::throws_runtime_error, io::throws_int,
// slow::disabled_with_reason, slow::disabled_without_reason,
// expect::fails_as_expected, expect::passes_unexpectedly.
std::span<const runner::TestCaseEntry> sample_registry();

struct SessionRun {
  int status = -1;
  std::string out;
  std::string err;
};

// run_session on `registry` with the program name "prog" before `args`.
SessionRun run_in_process(std::span<const runner::TestCaseEntry> registry,
                          std::vector<std::string_view> args, bool terminal = false);

// The text with every "finished in S.SSs" made "finished in T".
std::string without_times(const std::string& text);

}  // namespace runner_test
