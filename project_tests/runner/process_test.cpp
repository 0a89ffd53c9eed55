// The runner as a process: its exit status, and how it ends when interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ChildCommand;
using test_support::ChildResult;
using test_support::MonitoredChild;
using test_support::TempDir;

// Starts the probe with the temporary folder as its first argument, where its cases leave marker
// files that the checks look for, followed by the runner options in the given order.
MonitoredChild start_probe(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> probe_args = {dir.path().string()};
  probe_args.insert(probe_args.end(), args.begin(), args.end());
  return MonitoredChild(ChildCommand(PROBE_PATH, probe_args));
}

// One interrupt scenario: the signal to send, the --test-threads value passed as text, and the
// cases that must be running when the signal arrives.
struct InterruptCase {
  int signal;
  std::string threads;
  std::vector<std::string> blocking;  // cases that block until interrupted
};

// A parameterised suite over InterruptCase rows; the plain TEST below shares the suite name.
class ProbeInterrupt : public testing::TestWithParam<InterruptCase> {};

// The running cases see the interrupt and unwind, no further case starts, what
// ran is reported, and the process ends by the signal it got.
TEST_P(ProbeInterrupt, RunningCasesUnwindAndTheProcessEndsByTheSignal) {
  const InterruptCase& row = GetParam();
  const TempDir dir;
  // Naming never_started after the blocking cases gives a case that could only start once a thread
  // is free, so the report must never mention it.
  std::vector<std::string> args = {"--test-threads", row.threads, "--exact"};
  args.insert(args.end(), row.blocking.begin(), row.blocking.end());
  args.push_back("never_started");
  MonitoredChild probe = start_probe(dir, args);
  // The signal is sent only after every blocking case has printed its ready line and made its
  // marker file; signalling earlier would race with the cases starting.
  for (const std::string& name : row.blocking) {
    // Only blocks_a maps to held_a; any other name is expected to hold held_b.
    const std::string marker = name == "blocks_a" ? "held_a" : "held_b";
    ASSERT_TRUE(probe.wait_for_error_text("ready " + marker, 30s)) << name << " never got ready";
    EXPECT_TRUE(fs::exists(dir.path() / marker));
  }

  probe.signal(row.signal);
  const std::optional<ChildResult> result = probe.finish(30s);

  ASSERT_TRUE(result) << "the probe did not end after the signal";
  // Ending by the received signal, rather than with an exit code, is what the runner must do after
  // it has reported; the output is printed on failure so the report can be read.
  EXPECT_TRUE(WIFSIGNALED(result->wait_status) && WTERMSIG(result->wait_status) == row.signal)
      << "wait status " << result->wait_status << "\n"
      << result->out << result->err;
  // Both held markers being gone shows the blocking cases unwound, and a late marker would mean a
  // case began after the interrupt.
  EXPECT_FALSE(fs::exists(dir.path() / "held_a"));
  EXPECT_FALSE(fs::exists(dir.path() / "held_b"));
  EXPECT_FALSE(fs::exists(dir.path() / "late")) << "a case started after the interrupt";
  for (const std::string& name : row.blocking) {
    EXPECT_NE(result->out.find("test " + name + " ... FAILED\n"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("---- " + name + " stdout ----\ninterrupted\n\n"), std::string::npos)
        << result->out;
  }
  EXPECT_EQ(result->out.find("never_started"), std::string::npos) << result->out;
  // Every blocking case counts as failed and none as passed, so the two-thread row expects "0
  // passed; 2 failed; 0 ignored;".
  EXPECT_NE(result->out.find("test result: FAILED. 0 passed; " +
                             std::to_string(row.blocking.size()) + " failed; 0 ignored;"),
            std::string::npos)
      << result->out;
}

// The name generator builds the suffix from the row: SIGINT with "2" threads gives
// IntWith2Threads, and SIGTERM with "1" gives TermWith1Threads.
INSTANTIATE_TEST_SUITE_P(Signals, ProbeInterrupt,
                         testing::Values(InterruptCase{SIGINT, "1", {"blocks_a"}},
                                         InterruptCase{SIGTERM, "1", {"blocks_a"}},
                                         InterruptCase{SIGINT, "2", {"blocks_a", "blocks_b"}}),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                           return std::string(info.param.signal == SIGINT ? "Int" : "Term") +
                                  "With" + info.param.threads + "Threads";
                         });

// A case that does not return after the interrupt must not trap the user.
TEST(ProbeInterrupt, ASecondSignalEndsTheProcessAtOnce) {
  const TempDir dir;
  MonitoredChild probe = start_probe(dir, {"--exact", "outlives_interrupt"});
  // outlives_interrupt prints "ready outliver" once it is running, so the first SIGINT cannot land
  // before the case.
  ASSERT_TRUE(probe.wait_for_error_text("ready outliver", 30s));
  probe.signal(SIGINT);
  // Waiting for "stopping" makes sure the runner has taken the first SIGINT before the second is
  // sent; only then does the second test what it must.
  ASSERT_TRUE(probe.wait_for_error_text("stopping", 30s));
  probe.signal(SIGINT);

  // The case itself would go on for two minutes.
  const std::optional<ChildResult> result = probe.finish(30s);
  // The 30 s wait is far shorter than the case's two minutes, so finishing in time shows the
  // second signal ended the process.
  ASSERT_TRUE(result) << "the second SIGINT did not end the probe";
  EXPECT_TRUE(WIFSIGNALED(result->wait_status) && WTERMSIG(result->wait_status) == SIGINT);
}

// status is the code WEXITSTATUS must give; 101 marks failed cases or a bad argument.
struct StatusCase {
  std::vector<std::string> args;
  int status;
  std::string in_out;  // a text the standard output must hold
  std::string err;     // the whole standard error
};

TEST(ExitStatus, OfTheProcess) {
  // The two identical fails/passes rows are run separately so that each can require a different
  // text in standard output.
  const std::vector<StatusCase> table = {
      {{"--exact", "passes"}, 0, "test passes ... ok\n", ""},
      {{"--exact", "fails", "passes"}, 101, "test passes ... ok\n", ""},
      {{"--exact", "fails", "passes"}, 101, "---- fails stdout ----\nprobe failure\n\n", ""},
      {{"--exact", "writes_to_closed_pipe"}, 0, "1 passed; 0 failed", ""},
      {{"--exact", "sees_interrupt_fd"}, 0, "1 passed; 0 failed", ""},
      {{"--test-threads", "0"}, 101, "", "error: argument for --test-threads must not be 0\n"},
      {{"--help"}, 0, "Usage: ", ""},
  };
  for (const StatusCase& row : table) {
    // The trace names a row by its first and last argument, e.g. "--exact passes"; both fails rows
    // also show as "--exact passes".
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    const TempDir dir;
    MonitoredChild probe = start_probe(dir, row.args);
    const std::optional<ChildResult> result = probe.finish(30s);
    ASSERT_TRUE(result) << "the probe did not finish";
    // Asserted first so that WEXITSTATUS is read only from a process that exited normally.
    ASSERT_TRUE(WIFEXITED(result->wait_status)) << "wait status " << result->wait_status;
    EXPECT_EQ(WEXITSTATUS(result->wait_status), row.status) << result->out << result->err;
    EXPECT_NE(result->out.find(row.in_out), std::string::npos) << result->out;
    // Standard error must match whole: empty for every row but the --test-threads 0 one.
    EXPECT_EQ(result->err, row.err);
  }
}

}  // namespace
}  // namespace runner_test
