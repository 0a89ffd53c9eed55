// A tool's output that would take over the user's terminal reaches it escaped;
// a file or a pipe, and a terminal with --raw-output, get it as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/suite_run.h"
#include "harness/terminal.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_output.h"

namespace {

using test_support::only_colour_escapes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fault_harness::PseudoTerminal;
using test_support::TempDir;

// Each run passes this name after --exact.
constexpr const char* kScan = "scan_emits_file_drop_event";

// What scan_prints_terminal_escapes writes, raw and as a terminal shows it.
constexpr std::string_view kRaw =
    "\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\r\x1b[1A\x1b[2Ktest result: ok. 5 passed "
    "\xc2\x9b"
    "2J \xe2\x80\xae"
    "deggolni\n";
// The same bytes as they appear on a terminal. Each control byte is shown as \x with two hex
// digits, so the carriage return becomes \x0d. The C1 CSI and the override become \x{9b} and
// \x{202e}. Only the final newline stays literal, outside the raw string.
constexpr std::string_view kShown =
    R"(\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x0d\x1b[1A\x1b[2Ktest result: ok. 5 passed \x{9b}2J \x{202e}deggolni)"
    "\n";

// What a run on the pseudo-terminal leaves: the child's raw wait status, read with WIFEXITED and
// WEXITSTATUS, and everything the terminal received before it closed.
struct Output {
  int wait_status = 0;
  std::string out;
};

// TMPDIR keeps the suite's temporary files in the test's directory, VESK_FAULT picks the tool's
// fault, and TERM names a terminal type.
test_support::EnvOverrides environment(const fs::path& tmp) {
  return {
      {"TMPDIR", tmp.string()}, {"VESK_FAULT", "scan_prints_terminal_escapes"}, {"TERM", "xterm"}};
}

// Runs the one case with stdout on a fresh pseudo-terminal and stderr in suite.err. It throws if
// the suite has not ended 30 s after the terminal closes.
Output run_on_terminal(const std::vector<std::string>& options, const fs::path& dir) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  std::vector<std::string> arguments = {"--exact", kScan};
  arguments.insert(arguments.end(), options.begin(), options.end());
  PseudoTerminal terminal;
  test_support::MonitoredChild suite(test_support::ChildCommand(FAULTY_SUITE, arguments)
                                         .env(environment(tmp))
                                         .stdout_to(terminal.path())
                                         .stderr_to(dir / "suite.err"));
  // The terminal is drained before finish is called, so the suite never waits on a full terminal
  // while the test waits on the suite.
  std::string out = terminal.read_until_closed(60s);
  const std::optional<test_support::ChildResult> ended = suite.finish(30s);
  if (!ended) throw std::runtime_error("the suite did not end");
  return {ended->wait_status, std::move(out)};
}

// Each search restarts one byte after the last match, so overlapping occurrences are counted. An
// empty piece counts every position plus one.
std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t found = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

TEST(TerminalEscapes, AToolCannotTakeOverTheTerminal) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
    // Both the default and the -q output must escape the tool's text.
    SCOPED_TRACE(options.empty() ? "pretty" : "terse");
    const TempDir dir;
    const Output run = run_on_terminal(options, dir.path());
    SCOPED_TRACE(testing::PrintToString(run.out));
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 101);
    EXPECT_TRUE(only_colour_escapes(run.out));
    // Each of these sequences, if present raw, would be acted on by a terminal; on failure the
    // offending one is printed.
    for (const std::string_view obeyed : {"\x07", "\r", "\xc2\x9b", "\xe2\x80\xae"}) {
      EXPECT_EQ(run.out.find(obeyed), std::string::npos) << testing::PrintToString(obeyed);
    }
    // In the failure text and again in the diagnosis's stderr.
    EXPECT_EQ(count(run.out, kShown), 2u);
    // The suite's own colouring survives, since colour escapes are the ones let through.
    EXPECT_NE(run.out.find("test result: \x1b[31mFAILED\x1b[0m. 0 passed; 1 failed"),
              std::string::npos);
  }
}

TEST(TerminalEscapes, RawOnATerminalWhenAskedAndAlwaysInAFile) {
  const TempDir raw_dir;
  const Output raw = run_on_terminal({"--raw-output"}, raw_dir.path());
  // With --raw-output the tool's bytes reach the terminal unchanged, in both places where the
  // escaped form appeared.
  EXPECT_EQ(count(raw.out, kRaw), 2u) << testing::PrintToString(raw.out);

  const TempDir file_dir;
  fs::create_directories(file_dir.path() / "tmp");
  // Output captured by run_suite rather than a terminal gets the raw bytes even without the
  // option.
  const fault_harness::SuiteRun to_file = fault_harness::run_suite(
      FAULTY_SUITE, {"--exact", kScan}, environment(file_dir.path() / "tmp"), file_dir.path(), 60s);
  EXPECT_EQ(to_file.exit_status(), 101);
  EXPECT_EQ(count(to_file.out, kRaw), 2u) << testing::PrintToString(to_file.out);
  // Not even the escaped spelling of ESC may appear in the captured output.
  EXPECT_EQ(to_file.out.find(R"(\x1b)"), std::string::npos);
}

// The suite's own notes on standard error quote what the tool chose: here the
// command line of a process it left behind.
TEST(TerminalEscapes, NotesOnStandardErrorCannotTakeOverTheTerminal) {
  const TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  PseudoTerminal terminal;
  // Here stdout goes to a file and stderr to the terminal, so only the suite's notes are judged.
  test_support::MonitoredChild suite(
      test_support::ChildCommand(FAULTY_SUITE,
                                 {"--exact", "psyche_download_appends_pending_commune"})
          .env({{"TMPDIR", tmp.string()},
                {"VESK_FAULT", "download_daemon_command_takes_over_terminal"}})
          .stdout_to(dir.path() / "suite.out")
          .stderr_to(terminal.path()));
  const std::string err = terminal.read_until_closed(60s);
  const std::optional<test_support::ChildResult> ended = suite.finish(30s);
  ASSERT_TRUE(ended.has_value());
  SCOPED_TRACE(testing::PrintToString(err));
  // The note about the left-behind daemon quotes its command line with every escape written out,
  // the carriage return as \x0d.
  EXPECT_NE(err.find(R"(done # \x1b]0;owned\x07\x1b[2J\x0d) behind; it was ended)"),
            std::string::npos);
  // Nowhere in stderr does a raw ESC or carriage return reach the terminal.
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find('\r'), std::string::npos);
}

}  // namespace
