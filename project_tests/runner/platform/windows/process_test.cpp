// The runner as a Windows process: its exit status, its bytes, its colours
// and how it ends when interrupted.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "win32/text.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildCommand;
using test_support::ChildResult;
using test_support::EnvOverrides;
using test_support::MonitoredChild;
using test_support::TempDir;

ChildCommand probe_command(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> probe_args = {dir.path().string()};
  probe_args.insert(probe_args.end(), args.begin(), args.end());
  return ChildCommand(PROBE_PATH, probe_args);
}

struct StatusCase {
  std::vector<std::string> args;
  DWORD status;
  std::string in_out;  // a text the standard output must hold
  std::string err;     // the whole standard error
};

// Each Wine start costs a second or two: one run per row, every check on it.
TEST(WindowsProcess, ExitStatusAndLineEnds) {
  const std::vector<StatusCase> table = {
      {{"--exact", "passes"}, 0, "\ntest passes ... ok\n", ""},
      {{"--exact", "fails", "passes"},
       101,
       "---- fails stdout ----\nprobe failure\nsecond line\n\n",
       ""},
      {{"--exact", "sees_interrupt_handle", "--format", "json", "-Z", "unstable-options"},
       0,
       "\"passed\": 1",
       ""},
      {{"--test-threads", "0"}, 101, "", "error: argument for --test-threads must not be 0\n"},
  };
  for (const StatusCase& row : table) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    const TempDir dir;
    MonitoredChild probe(probe_command(dir, row.args));
    const std::optional<ChildResult> result = probe.finish(60s);
    ASSERT_TRUE(result) << "the probe did not finish";
    EXPECT_EQ(result->exit_code, row.status) << result->out << result->err;
    EXPECT_NE(result->out.find(row.in_out), std::string::npos) << result->out;
    EXPECT_EQ(result->err, row.err);
    // The C runtime's text mode would have made each "\n" a "\r\n".
    EXPECT_EQ(result->out.find('\r'), std::string::npos) << testing::PrintToString(result->out);
    EXPECT_EQ(test_support::read_whole_file(dir.path() / "after_cases"), "after\n");
  }
}

// Started without standard output, the run still runs and logs, and says that
// its report reached nobody.
TEST(WindowsProcess, MissingStandardOutput) {
  const TempDir dir;
  const std::string log = (dir.path() / "run.log").string();
  ChildCommand command = probe_command(dir, {"--logfile", log, "--exact", "passes"});
  MonitoredChild probe(command.without_stdout());
  const std::optional<ChildResult> result = probe.finish(60s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 101u) << result->err;
  EXPECT_EQ(result->err, "error: the report could not be written to standard output: " +
                             win32::system_message(ERROR_INVALID_HANDLE) + "\n");
  EXPECT_EQ(test_support::read_whole_file(log), "ok passes\n");
}

// A pipe is no console: no colour codes, whatever the terminal's kind says
// and even when colour is asked for.
TEST(WindowsProcess, NoColourIntoAPipe) {
  const TempDir dir;
  ChildCommand command = probe_command(dir, {"--color", "always", "--exact", "fails", "passes"});
  command.env(EnvOverrides{{"TERM", "xterm-256color"}});
  MonitoredChild probe(command);
  const std::optional<ChildResult> result = probe.finish(60s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 101u);
  EXPECT_NE(result->out.find("test passes ... ok\n"), std::string::npos) << result->out;
  EXPECT_EQ(result->out.find('\x1b'), std::string::npos) << testing::PrintToString(result->out);
}

struct InterruptCase {
  std::vector<std::string> args;
  std::string in_out;  // a text the standard output must hold
  std::string after_cases;
};

// Ctrl-C reaches the running case through the interrupt event, no further case
// starts, and once the case has unwound the process ends as an interrupted
// console program. A second Ctrl-C ends it at once, the stuck case with it.
TEST(WindowsProcess, CtrlCEndsTheRunAsInterrupted) {
  const std::vector<InterruptCase> table = {
      {{"--exact", "presses_ctrl_c", "z_passes_last", "--test-threads", "1"},
       "---- presses_ctrl_c stdout ----\ninterrupted\n",
       "after\n"},
      // The case sleeps two minutes after the second press.
      {{"--exact", "presses_ctrl_c_twice"}, "running 1 test\n", ""},
  };
  for (const InterruptCase& row : table) {
    SCOPED_TRACE(row.args[1]);
    const TempDir dir;
    ChildCommand command = probe_command(dir, row.args);
    MonitoredChild probe(command.new_console());
    const std::optional<ChildResult> result = probe.finish(60s);
    ASSERT_TRUE(result) << "the probe did not end after Ctrl-C\n" << probe.out() << probe.err();
    EXPECT_EQ(result->exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT))
        << std::hex << result->exit_code << "\n"
        << result->out << result->err;
    EXPECT_NE(result->out.find(row.in_out), std::string::npos) << result->out;
    EXPECT_EQ(result->out.find("z_passes_last"), std::string::npos) << result->out;
    EXPECT_EQ(test_support::read_whole_file(dir.path() / "after_cases").value_or(""),
              row.after_cases);
  }
}

}  // namespace
}  // namespace runner_test
