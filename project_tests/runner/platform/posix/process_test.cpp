// The runner as a process: its exit status, and how it ends when interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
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

MonitoredChild start_probe(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> probe_args = {dir.path().string()};
  probe_args.insert(probe_args.end(), args.begin(), args.end());
  return MonitoredChild(ChildCommand(PROBE_PATH, probe_args));
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct InterruptCase {
  int signal;
  std::string threads;
  std::vector<std::string> blocking;  // cases that block until interrupted
  std::string start = {};             // the probe's --start state, if any
};

class ProbeInterrupt : public testing::TestWithParam<InterruptCase> {};

// The running cases see the interrupt and unwind, no further case starts, what
// ran is reported, and the process ends by the signal it got.
TEST_P(ProbeInterrupt, RunningCasesUnwindAndTheProcessEndsByTheSignal) {
  const InterruptCase& row = GetParam();
  const TempDir dir;
  std::vector<std::string> args = {"--test-threads", row.threads, "--exact"};
  if (!row.start.empty()) args.insert(args.begin(), "--start=" + row.start);
  args.insert(args.end(), row.blocking.begin(), row.blocking.end());
  args.push_back("never_started");
  MonitoredChild probe = start_probe(dir, args);
  for (const std::string& name : row.blocking) {
    const std::string marker = name == "blocks_a" ? "held_a" : "held_b";
    ASSERT_TRUE(probe.wait_for_error_text("ready " + marker, 30s)) << name << " never got ready";
    EXPECT_TRUE(fs::exists(dir.path() / marker));
  }

  probe.signal(row.signal);
  const std::optional<ChildResult> result = probe.finish(30s);

  ASSERT_TRUE(result) << "the probe did not end after the signal";
  EXPECT_TRUE(WIFSIGNALED(result->wait_status) && WTERMSIG(result->wait_status) == row.signal)
      << "wait status " << result->wait_status << "\n"
      << result->out << result->err;
  EXPECT_FALSE(fs::exists(dir.path() / "held_a"));
  EXPECT_FALSE(fs::exists(dir.path() / "held_b"));
  EXPECT_FALSE(fs::exists(dir.path() / "late")) << "a case started after the interrupt";
  // Called once, before the signal ended the process.
  EXPECT_EQ(read_file(dir.path() / "after_cases"), "after\n");
  for (const std::string& name : row.blocking) {
    EXPECT_NE(result->out.find("test " + name + " ... FAILED\n"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("---- " + name + " stdout ----\ninterrupted\n\n"), std::string::npos)
        << result->out;
  }
  EXPECT_EQ(result->out.find("never_started"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("test result: FAILED. 0 passed; " +
                             std::to_string(row.blocking.size()) + " failed; 0 ignored;"),
            std::string::npos)
      << result->out;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProbeInterrupt,
                         testing::Values(InterruptCase{SIGINT, "1", {"blocks_a"}},
                                         InterruptCase{SIGTERM, "1", {"blocks_a"}},
                                         InterruptCase{SIGINT, "2", {"blocks_a", "blocks_b"}},
                                         // Inherited blocked: unblocked at start.
                                         InterruptCase{
                                             SIGINT, "1", {"blocks_a"}, "hostile-signals"}),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                           return std::string(info.param.signal == SIGINT ? "Int" : "Term") +
                                  "With" + info.param.threads + "Threads" +
                                  (info.param.start.empty() ? "" : "AfterHostileStart");
                         });

// A case that does not return after the interrupt must not trap the user.
TEST(ProbeInterrupt, ASecondSignalEndsTheProcessAtOnce) {
  const TempDir dir;
  MonitoredChild probe = start_probe(dir, {"--exact", "outlives_interrupt"});
  ASSERT_TRUE(probe.wait_for_error_text("ready outliver", 30s));
  probe.signal(SIGINT);
  ASSERT_TRUE(probe.wait_for_error_text("stopping", 30s));
  probe.signal(SIGINT);

  // The case itself would go on for two minutes.
  const std::optional<ChildResult> result = probe.finish(30s);
  ASSERT_TRUE(result) << "the second SIGINT did not end the probe";
  EXPECT_TRUE(WIFSIGNALED(result->wait_status) && WTERMSIG(result->wait_status) == SIGINT);
}

struct StatusCase {
  std::vector<std::string> args;
  int status;
  std::string in_out;  // a text the standard output must hold
  std::string err;     // the whole standard error
};

TEST(ExitStatus, OfTheProcess) {
  const std::vector<StatusCase> table = {
      {{"--exact", "passes"}, 0, "test passes ... ok\n", ""},
      {{"--exact", "fails", "passes"}, 101, "test passes ... ok\n", ""},
      {{"--exact", "fails", "passes"}, 101, "---- fails stdout ----\nprobe failure\n\n", ""},
      {{"--exact", "writes_to_closed_pipe"}, 0, "1 passed; 0 failed", ""},
      {{"--exact", "sees_interrupt_handle"}, 0, "1 passed; 0 failed", ""},
      {{"--test-threads", "0"}, 101, "", "error: argument for --test-threads must not be 0\n"},
      {{"--help"}, 0, "Usage: ", ""},
  };
  for (const StatusCase& row : table) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    const TempDir dir;
    MonitoredChild probe = start_probe(dir, row.args);
    const std::optional<ChildResult> result = probe.finish(30s);
    ASSERT_TRUE(result) << "the probe did not finish";
    ASSERT_TRUE(WIFEXITED(result->wait_status)) << "wait status " << result->wait_status;
    EXPECT_EQ(WEXITSTATUS(result->wait_status), row.status) << result->out << result->err;
    EXPECT_NE(result->out.find(row.in_out), std::string::npos) << result->out;
    EXPECT_EQ(result->err, row.err);
    EXPECT_EQ(read_file(dir.path() / "after_cases"), "after\n");
  }
}

struct StartCase {
  std::string start;
  std::vector<std::string> args;
  int status;
  std::string err;  // the whole standard error
  std::string log;  // what --logfile got
};

// What a careless parent leaves behind must not change a verdict, and a report
// that reached nobody must not pass for a delivered one.
TEST(ExitStatus, InheritedStateAndUndeliveredReports) {
  const std::string not_written = "error: the report could not be written to standard output: ";
  const std::vector<StartCase> table = {
      // The interrupt pipe would land on 0 and 1 and the report would fill it.
      {"closed-stdin-stdout",
       {"--exact", "sees_interrupt_handle", "passes"},
       101,
       not_written + "Bad file descriptor\n",
       "ok passes\nok sees_interrupt_handle\n"},
      {"closed-stdout",
       {"--exact", "passes"},
       101,
       not_written + "Bad file descriptor\n",
       "ok passes\n"},
      {"full-stdout",
       {"--exact", "passes"},
       101,
       not_written + "No space left on device\n",
       "ok passes\n"},
      {"broken-pipe-stdout",
       {"--exact", "passes"},
       101,
       not_written + "Broken pipe\n",
       "ok passes\n"},
      {"full-stdout", {"--help"}, 101, not_written + "No space left on device\n", ""},
      // Children are waited for, and interrupts arrive.
      {"hostile-signals",
       {"--exact", "waits_for_a_child", "signals_unblocked"},
       0,
       "",
       "ok signals_unblocked\nok waits_for_a_child\n"},
  };
  for (const StartCase& row : table) {
    SCOPED_TRACE(row.start + " " + row.args.back());
    const TempDir dir;
    const fs::path log = dir.path() / "run.log";
    // One case at a time: the log file lists cases in the order they finish.
    std::vector<std::string> args = {"--start=" + row.start, "--logfile", log.string(),
                                     "--test-threads", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    MonitoredChild probe = start_probe(dir, args);
    const std::optional<ChildResult> result = probe.finish(30s);
    ASSERT_TRUE(result) << "the probe did not finish";
    ASSERT_TRUE(WIFEXITED(result->wait_status)) << "wait status " << result->wait_status;
    EXPECT_EQ(WEXITSTATUS(result->wait_status), row.status) << result->out << result->err;
    EXPECT_EQ(result->err, row.err);
    EXPECT_EQ(read_file(log), row.log);
  }
}

}  // namespace
}  // namespace runner_test
