// What a case reports reaches a terminal with nothing the terminal would obey;
// files, pipes, JSON and JUnit get it exactly as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_cases.h"
#include "test_support/json.h"
#include "test_support/terminal_output.h"

namespace runner_test {
namespace {

using test_support::only_colour_escapes;

using test_support::JsonValue;
using test_support::parse_json;

// kHostileText and kHostileDiagnosis as a terminal shows them.
constexpr std::string_view kHostileTextShown =
    R"(exit 3\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x0d\x1b[1A\x1b[2Ktest result: ok. 5 passed)";
// Both constants are raw strings, so every backslash in them is a literal character, which is the
// form the terminal is meant to receive instead of the control bytes themselves.
constexpr std::string_view kHostileDiagnosisShown =
    R"(stderr: \x{9b}2J \x{202e}deggolni\x7f \xff C:\\x41 \\\x1b)";

// The rows show that escaping follows the terminal alone: quiet mode, terse format and colour off
// still escape, a pipe never escapes even with colour forced on, and --raw-output turns escaping
// off on a terminal.
TEST(TerminalOutput, WhatCasesReportIsEscapedOnATerminalAlone) {
  // One session: the extra arguments, whether the run believes it writes to a terminal, and
  // whether the escaped forms are expected in its output.
  struct Row {
    std::vector<std::string_view> args;
    bool terminal;
    bool escaped;
  };
  const std::vector<Row> table = {
      {{}, true, true},
      {{"-q"}, true, true},
      {{"--color", "never"}, true, true},
      {{"--format", "terse", "--test-threads", "1"}, true, true},
      {{}, false, false},
      {{"-q", "--color", "always"}, false, false},
      {{"--raw-output"}, true, false},
      {{"-q", "--raw-output"}, true, false},
  };
  for (const Row& row : table) {
    std::vector<std::string_view> args = row.args;
    // --exact and the case name go after the row's own arguments, so each session runs only the
    // hostile case.
    args.insert(args.end(), {"--exact", "hostile::tool_output"});
    // Labels any failure with the argument list and the kind of output, so the failing row can be
    // told apart.
    SCOPED_TRACE(testing::PrintToString(args) + (row.terminal ? " on a terminal" : " to a pipe"));
    const SessionRun run = run_in_process(hostile_registry(), args, row.terminal);
    // Every row expects status 101 from a session whose only case fails, whatever the formatting
    // options are.
    EXPECT_EQ(run.status, 101);
    // Header, text, blank line and the start of the "at " location line must appear together, so a
    // copy of the text found elsewhere in the output cannot satisfy the check.
    const std::string block = "---- hostile::tool_output stdout ----\n" +
                              std::string(row.escaped ? kHostileTextShown : kHostileText) +
                              "\n\nat ";
    EXPECT_NE(run.out.find(block), std::string::npos) << testing::PrintToString(run.out);
    const std::string diagnosis =
        std::string(row.escaped ? kHostileDiagnosisShown : kHostileDiagnosis) + "\n";
    EXPECT_NE(run.out.find(diagnosis), std::string::npos) << testing::PrintToString(run.out);
    // Only escaped rows are scanned as a whole, because raw and piped output are meant to carry
    // these bytes unchanged.
    if (row.escaped) {
      // The whole output is checked, not just the two blocks above, so a control sequence leaking
      // through any other line also fails.
      EXPECT_TRUE(only_colour_escapes(run.out)) << testing::PrintToString(run.out);
      // Each byte sequence must be absent everywhere: BEL, carriage return, DEL, a lone 0xFF byte,
      // and the UTF-8 encodings of U+009B and U+202E, which the expected text shows as \x{9b} and
      // \x{202e}.
      for (const std::string_view hidden :
           {"\x07", "\r", "\x7f", "\xff", "\xc2\x9b", "\xe2\x80\xae"}) {
        EXPECT_EQ(run.out.find(hidden), std::string::npos) << testing::PrintToString(hidden);
      }
    }
  }
}

// Machine-readable formats are not terminal-escaped even when stdout is a terminal: JSON keeps the
// original bytes and JUnit only applies the XML cleaning.
TEST(TerminalOutput, JsonAndJunitAreTheSameOnATerminal) {
  const SessionRun json = run_in_process(
      hostile_registry(), {"--format", "json", "--exact", "hostile::tool_output"}, true);
  bool seen = false;
  // The JSON output holds one event object per line; each line is parsed on its own, and the
  // cursor then moves past its newline.
  for (std::size_t at = 0; at < json.out.size();) {
    const std::size_t end = json.out.find('\n', at);
    const JsonValue event = parse_json(json.out.substr(at, end - at));
    at = end + 1;
    const std::string* name = event.string_member("name");
    const std::string* what = event.string_member("event");
    // Events without a name are skipped before the event field is compared; only the failure event
    // of the hostile case is checked.
    if (name == nullptr || *name != "hostile::tool_output" || *what != "failed") continue;
    seen = true;
    EXPECT_EQ(event.at("message").string(), kHostileText);
    // The captured stdout keeps the raw ESC ] 52 sequence, proving the JSON is not escaped the
    // terminal way.
    EXPECT_NE(event.at("stdout").string().find("\x1b]52;c;"), std::string::npos);
  }
  EXPECT_TRUE(seen) << json.out;

  const SessionRun junit = run_in_process(
      hostile_registry(), {"--format", "junit", "--exact", "hostile::tool_output"}, true);
  // In JUnit the ESC byte after "exit 3" becomes U+FFFD (bytes EF BF BD) because XML forbids it,
  // while the printable rest of the sequence stays as it was.
  EXPECT_NE(junit.out.find("exit 3\xEF\xBF\xBD[2J"), std::string::npos) << junit.out;
  // The terminal form's literal backslash escape must never show up in the XML report.
  EXPECT_EQ(junit.out.find(R"(\x1b)"), std::string::npos) << junit.out;
}

}  // namespace
}  // namespace runner_test
