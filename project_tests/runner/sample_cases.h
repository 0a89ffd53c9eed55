#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case_report.h"
#include "runner/extra_option.h"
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
inline constexpr std::string_view kTrippedText = "the check tripped";
inline constexpr std::string_view kReason = "waits for the fixture rewrite";

// What a tool prints to make a failed run look like a passed one on a
// terminal: clears the screen, sets the title and the clipboard (OSC 52),
// returns to the line start, moves up, erases the line and claims success.
inline constexpr std::string_view kHostileText =
    "exit 3\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\r\x1b[1A\x1b[2K"
    "test result: ok. 5 passed";
// A C1 CSI, a right-to-left override, DEL, a byte that is not UTF-8, and
// backslashes that would pass for escapes.
inline constexpr std::string_view kHostileDiagnosis =
    "stderr: \xc2\x9b"
    "2J \xe2\x80\xae"
    "deggolni\x7f \xff C:\\x41 \\\x1b";

// Eight cases, in this order: math::adds (passes), math::divides_by_zero
// (CaseFailure with kTrickyText), io::throws_runtime_error, io::throws_int,
// slow::disabled_with_reason, slow::disabled_without_reason,
// check::holds (passes), check::trips (std::runtime_error with kTrippedText).
std::span<const runner::TestCaseEntry> sample_registry();

// Where math::divides_by_zero raises its failure, as the runner shows it.
std::string tricky_failure_site();

// Cases about what a failed case shows and what a case is told:
//   report::big_text        fails with kBigText
//   report::diagnosed       adds kDiagnosis, then fails with "short text"
//   report::diagnosed_passes adds a diagnosis and passes
//   report::records_options passes, keeping runner::option_value() of the sample
//                           extras for recorded_options()
//   report::naps            sleeps 30 ms and passes
//   meet::a, meet::b, meet::c each wait (at most 10 s) until all three run at once
std::span<const runner::TestCaseEntry> report_registry();

// One case, hostile::tool_output: adds kHostileDiagnosis, then fails with kHostileText.
std::span<const runner::TestCaseEntry> hostile_registry();

// 200,000 bytes: "START", then 'x' and 'y' halves, then "END".
const std::string& big_text();
inline constexpr std::string_view kDiagnosis = "run 1: /bin/tool poll\nended: exit code 3";
// What report::records_options saw last (taken: the next call sees nothing).
struct RecordedOptions {
  std::optional<std::string> depth;
  std::optional<std::string> mode;
};
RecordedOptions recorded_options();

// The binary's own options run_in_process declares: --depth N (else
// SAMPLE_DEPTH; "must be a number ...") and --mode fast|slow ("must be fast or
// slow (was ...)"), whose help takes two lines.
std::span<const runner::ExtraOption> sample_extras();
int most_met_at_once();

struct SessionRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The environment a run in process sees: a terminal that has colours.
using FakeEnvironment = std::map<std::string, std::string, std::less<>>;
inline const FakeEnvironment kColourTerminal = {{"TERM", "xterm"}};

// run_session on `registry` with the program name "prog" before `args`.
SessionRun run_in_process(std::span<const runner::TestCaseEntry> registry,
                          std::vector<std::string_view> args, bool terminal = false,
                          const FakeEnvironment& environment = kColourTerminal);

// The text with every "finished in S.SSs" made "finished in T" and every
// reported duration " <S.SSSs>" made " <T>".
std::string without_times(const std::string& text);

}  // namespace runner_test
