// What a failed case shows of the runs behind it, on every system: a process
// the tool left holding its output is a leak, and a spool read the suite cut
// off says why its list is short.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "harness/processes.h"
#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "matrix.h"
#include "test_support/files.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace fault_harness;
using namespace fault_matrix;
using namespace std::chrono_literals;
using test_support::entries_of;

TEST(FailureReport, AProcessLeftBehindShowsAsALeak) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run("download_grandchild_exits_nonzero", {"--exact", kDownload});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);
  const std::vector<ToolRecord> grandchildren = records_of(read_report(space.report), "grandchild");
  ASSERT_EQ(grandchildren.size(), 1u);
  const std::string pid = grandchildren[0].at("pid");

  const std::string block = pretty_block(run.out, kDownload);
  EXPECT_TRUE(contains(block, "\nended: exited with code 5\n"));
  EXPECT_TRUE(contains(block, "\nleaked: pid " + pid + " (")) << "no leak line for pid " << pid;
  EXPECT_TRUE(wait_until_gone(std::stoi(pid), 5s));
}

// A spool read that the suite cut off says why its list is short; the case
// fails on the short list as on any other.
struct SpoolCutRow {
  const char* fault;
  const char* how;  // after "N bodies read; then "
};

std::ostream& operator<<(std::ostream& out, const SpoolCutRow& row) {
  return out << row.fault;
}

class SpoolCut : public ::testing::TestWithParam<SpoolCutRow> {};

TEST_P(SpoolCut, TheCaseShowsWhyTheReadStopped) {
  const Workspace space;
  const KillReportedOnExit cleanup(space.report);
  const SuiteRun run = space.run(GetParam().fault, {"--exact", kScan});
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);
  const std::vector<ToolRecord> tools = space.tools();
  ASSERT_EQ(tools.size(), 1u);
  const std::string mailbox = tools[0].at("agent") + "-psyche";

  const std::string block = pretty_block(run.out, kScan);
  EXPECT_TRUE(block.starts_with("expected a file_drop kind=commune EVENT in " + mailbox +
                                "'s spool; got 0 bodies: []\n"));
  EXPECT_TRUE(
      contains(block, "\nspool of " + mailbox + ": 0 bodies read; then " + GetParam().how + "\n"));
  EXPECT_EQ(entries_of(space.tmp), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Spool, SpoolCut,
                         ::testing::Values(SpoolCutRow{"scan_spool_view_never_ends",
                                                       "interrupted after 10 s"},
                                           SpoolCutRow{"scan_spool_values_too_long",
                                                       "a value over the length limit of 16 MiB"}),
                         [](const auto& info) { return std::string(info.param.fault); });

}  // namespace
