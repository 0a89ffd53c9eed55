// The suite under interrupts and misbehaving children, run as a user runs it
// (the build against faulty_vesk), in a temporary directory of its own so that
// anything it leaves behind can be counted.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/processes.h"
#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace fault_harness;
using namespace test_support;
using namespace std::chrono_literals;

// Orphans of the suite's children are re-parented here rather than to an
// init that may never reap them, so that a dead one is seen as dead.
class Subreaper : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
const auto* const kSubreaper = ::testing::AddGlobalTestEnvironment(new Subreaper);

// A run's own TMPDIR and report file.
struct Workspace {
  TempDir dir;
  fs::path tmp = dir.path() / "tmp";
  fs::path report = dir.path() / "report";

  Workspace() { fs::create_directory(tmp); }
  EnvOverrides env(const std::string& fault) const {
    return {
        {"TMPDIR", tmp.string()}, {"VESK_FAULT", fault}, {"VESK_FAULT_REPORT", report.string()}};
  }
};

// The faulty suite with every tool sleeping for a minute, all five cases at
// once; the caller waits for the tools' records before it acts.
MonitoredChild start_hanging_suite(const Workspace& space) {
  return MonitoredChild(ChildCommand(FAULTY_SUITE, {"--test-threads", "8"})
                            .env(space.env("hang"))
                            .stdout_to(space.dir.path() / "out")
                            .stderr_to(space.dir.path() / "err"));
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, EndsTheChildrenAndSandboxesThenTheSuiteBySameSignal) {
  const int signal = GetParam();
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  MonitoredChild suite = start_hanging_suite(space);
  const std::vector<ToolRecord> tools = wait_for_records(space.report, "tool", 5, 20s);
  ASSERT_EQ(tools.size(), 5u) << read_file(space.dir.path() / "out");
  suite.signal(signal);
  const auto signalled = std::chrono::steady_clock::now();
  const std::optional<ChildResult> ended = suite.finish(30s);
  const std::optional<int> status = ended ? std::optional<int>(ended->wait_status) : std::nullopt;
  ASSERT_TRUE(status.has_value()) << "the suite did not end after the signal";

  // The cases still running have limits of 10 s and more: ending well before
  // that shows they were cut short by the interrupt, not by their limits.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 8s);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal)
      << "wait status " << *status << "\n"
      << read_file(space.dir.path() / "out") << read_file(space.dir.path() / "err");
  for (const ToolRecord& tool : tools) {
    EXPECT_TRUE(wait_until_gone(std::stoi(tool.at("pid")), 5s))
        << "vesk of " << tool.at("agent") << " still running";
  }
  EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// The spool read after the tool's run is part of the case: a read of a view
// that never ends is cut at once by the interrupt, not at its 10 s bound.
TEST(Interrupt, EndsASpoolReadInProgress) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  MonitoredChild suite(ChildCommand(FAULTY_SUITE, {"--exact", "scan_emits_file_drop_event"})
                           .env(space.env("scan_spool_view_never_ends"))
                           .stdout_to(space.dir.path() / "out")
                           .stderr_to(space.dir.path() / "err"));
  const std::vector<ToolRecord> tools = wait_for_records(space.report, "tool", 1, 20s);
  ASSERT_EQ(tools.size(), 1u) << read_file(space.dir.path() / "out");
  ASSERT_TRUE(wait_until_gone(std::stoi(tools[0].at("pid")), 10s));
  std::this_thread::sleep_for(500ms);  // the read is under way by now
  suite.signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  const std::optional<ChildResult> ended = suite.finish(30s);
  ASSERT_TRUE(ended.has_value()) << "the suite did not end after the signal";

  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_TRUE(WIFSIGNALED(ended->wait_status) && WTERMSIG(ended->wait_status) == SIGTERM)
      << "wait status " << ended->wait_status << "\n"
      << read_file(space.dir.path() / "out") << read_file(space.dir.path() / "err");
  EXPECT_NE(read_file(space.dir.path() / "out").find("0 bodies read; then cancelled\n"),
            std::string::npos);
  EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
}

// A tool that exits but leaves a process holding its output pipes for a
// minute must not hold the case for that minute.
class LeakedPipes : public ::testing::TestWithParam<const char*> {};

TEST_P(LeakedPipes, DoNotStallTheCase) {
  const std::string fault = GetParam();
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);

  const SuiteRun run =
      run_suite(FAULTY_SUITE, {"--exact", "psyche_download_appends_pending_commune"},
                space.env(fault), space.dir.path(), 90s);
  const std::vector<ToolRecord> grandchildren = records_of(read_report(space.report), "grandchild");
  ASSERT_EQ(grandchildren.size(), 1u);

  EXPECT_LT(run.elapsed, 20s);
  // The tool had written everything before it exited: the case passes.
  EXPECT_EQ(run.exit_status(), 0) << run.out << run.err;
  EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
  if (fault == "download_grandchild") {
    // Still in the tool's process group: ended with it.
    EXPECT_TRUE(wait_until_gone(std::stoi(grandchildren[0].at("pid")), 5s));
  }
}

INSTANTIATE_TEST_SUITE_P(Grandchild, LeakedPipes,
                         ::testing::Values("download_grandchild",
                                           "download_grandchild_own_session"),
                         [](const auto& info) {
                           return std::string(info.param) == "download_grandchild"
                                      ? std::string("InToolsGroup")
                                      : std::string("InOwnSession");
                         });

// Killed outright, the suite cannot end its children itself: they must die
// with it rather than run on (a live start would listen for good).
TEST(SuiteKilled, ItsToolsDieWithIt) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  MonitoredChild suite = start_hanging_suite(space);
  const std::vector<ToolRecord> tools = wait_for_records(space.report, "tool", 5, 20s);
  ASSERT_EQ(tools.size(), 5u) << read_file(space.dir.path() / "out");
  suite.signal(SIGKILL);
  ASSERT_TRUE(suite.finish(30s).has_value()) << "the suite did not die of SIGKILL";
  for (const ToolRecord& tool : tools) {
    EXPECT_TRUE(wait_until_gone(std::stoi(tool.at("pid")), 5s))
        << "vesk of " << tool.at("agent") << " outlived the suite";
  }
}

// A daemon the tool leaves behind (a session of its own, no pipes) that
// writes into $HOME 1.5 s later must be ended with its case; otherwise it
// re-creates the sandbox after the suite removed it.
TEST(Strays, ADaemonLeftByTheToolDoesNotOutliveItsCase) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run =
      run_suite(FAULTY_SUITE, {"--exact", "psyche_download_appends_pending_commune"},
                space.env("download_daemon_writes_home"), space.dir.path(), 90s);
  const std::vector<ToolRecord> daemons = records_of(read_report(space.report), "grandchild");
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(run.exit_status(), 0) << run.out << run.err;
  EXPECT_TRUE(wait_until_gone(std::stoi(daemons[0].at("pid")), 10s));
  EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
}

// Each vesk inherits only its three standard streams, even while the other
// cases' children and pipes are open in the suite.
TEST(Descriptors, EachToolSeesOnlyItsStandardStreams) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);

  const SuiteRun run = run_suite(FAULTY_SUITE, {"--include-ignored", "--test-threads", "8"},
                                 space.env("overlap"), space.dir.path(), 90s);
  const std::vector<ToolRecord> tools = records_of(read_report(space.report), "tool");

  ASSERT_EQ(tools.size(), 5u);
  for (const ToolRecord& tool : tools) {
    EXPECT_EQ(tool.at("fds"), "0,1,2") << "vesk of " << tool.at("agent");
  }
  EXPECT_EQ(run.exit_status(), 0) << run.out << run.err;
}

}  // namespace
