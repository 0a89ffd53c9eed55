#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

// Where a case's name stands in its source file. Lines and columns count
// from 1; end_column is the column just after the name's last character.
struct SourceSpan {
  std::string_view file;
  unsigned start_line = 0;
  unsigned start_column = 0;
  unsigned end_line = 0;
  unsigned end_column = 0;
};

// The outcome of one run of a case: no text means it returned normally.
struct RunOutcome {
  std::optional<std::string> failure_text;
  // file:line where the failure was raised, when known; a path under the
  // project is shown from the project's root.
  std::string failure_site;
  // What the case handed over through add_diagnosis(), shown after the text.
  std::string diagnosis;
  bool passed() const noexcept { return !failure_text.has_value(); }
};

// Never throws: run_case() turns whatever the body threw into the outcome.
using RunFunction = RunOutcome (*)() noexcept;

struct TestCaseEntry {
  std::string_view name;
  bool disabled = false;
  std::optional<std::string_view> reason;
  SourceSpan source;
  RunFunction run = nullptr;
  // About how long the case takes whatever happens, when it waits out a time
  // limit by design; zero for an ordinary case. With several threads, cases
  // expected to take longer are started first.
  std::chrono::milliseconds expected_time{0};
};

// Runs a case body and turns the way it stopped into an outcome, the one place
// that does. Bodies stop by throwing CaseFailure; any other exception fails the
// case with what().
RunOutcome run_body(void (*body)()) noexcept;

template <void (*Body)()>
RunOutcome run_case() noexcept {
  return run_body(Body);
}

}  // namespace runner
