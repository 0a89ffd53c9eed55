// The rows of the matrix that stand on POSIX mechanics alone: ending by a
// signal, a daemon in a session of its own, FIFOs and symbolic links left
// where the suite reads, and a suite run by an unprivileged user (setpriv,
// a mount namespace).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/suite_run.h"
#include "harness/tool_report.h"
#include "matrix.h"
#include "test_support/files.h"
#include "test_support/json.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace fault_harness;
using namespace fault_matrix;
using test_support::entries_of;
using test_support::JsonValue;
using test_support::read_whole_file;
using test_support::TempDir;

const Row kSignalRows[] = {
    {"scan_killed_by_signal", kScan,
     [](const Seen&) {
       return std::string(
           "assertion `left == right` failed: listener should exit 0 (PULSE_TRIGGER or signoff); "
           "got code=None stderr=scanning\n\n  left: None\n right: Some(0)");
     }},
};
INSTANTIATE_TEST_SUITE_P(Signals, FaultMatrix, ::testing::ValuesIn(kSignalRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// Its daemon (a session of its own) hides which run it is; the case still passes.
const Row kDaemonRows[] = {
    {"download_daemon_clears_environment", kDownload, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Daemons, FaultMatrix, ::testing::ValuesIn(kDaemonRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// What the tool leaves is outside input: the suite never blocks on it, never
// reads or writes through a link to outside the sandbox, and judges a run it
// cannot see into as failed.

const Row kLeftoverRows[] = {
    {"download_context_fifo", kDownload,
     [](const Seen& s) { return platform_error("read file (a FIFO)", s.context(), EINVAL); }},
    {"download_context_links_to_dev_zero", kDownload,
     [](const Seen& s) {
       return platform_error("read file (a symbolic link)", s.context(), ELOOP);
     }},
    {"download_context_links_outside", kDownload,
     [](const Seen& s) {
       return platform_error("read file (a symbolic link)", s.context(), ELOOP);
     }},
    {"scan_spool_links_outside", kScan, spool_without_event},
    {"scan_spool_mailbox_links_outside", kScan, spool_without_event},
};
INSTANTIATE_TEST_SUITE_P(Leftovers, FaultMatrix, ::testing::ValuesIn(kLeftoverRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// A database outside the sandbox that the spool path leads to through a link
// is never opened: its bytes and its write-ahead log stay as the tool left them.
class OutsideSpool : public ::testing::TestWithParam<const char*> {};

TEST_P(OutsideSpool, StaysByteForByteAsTheToolLeftIt) {
  const TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  const fs::path report = dir.path() / "report";
  fs::create_directory(tmp);
  const KillReportedOnExit cleanup(report);

  const SuiteRun run =
      run_suite(FAULTY_SUITE, {"--exact", kScan, "--format", "json"},
                faulty_run_env(tmp, GetParam(), report), dir.path(), std::chrono::seconds(60));
  SCOPED_TRACE("suite output:\n" + run.out + run.err);
  EXPECT_EQ(run.exit_status(), 101);

  const fs::path outside = dir.path() / "outside-spool";
  const fs::path as_left = dir.path() / "outside-spool-as-left";
  for (const char* name : {"spool.db", "spool.db-wal"}) {
    const std::optional<std::string> now = read_whole_file(outside / name);
    const std::optional<std::string> left = read_whole_file(as_left / name);
    ASSERT_TRUE(now.has_value()) << name << " is gone";
    ASSERT_TRUE(left.has_value());
    // Compared whole, shown by size: the bytes are binary pages.
    EXPECT_TRUE(*now == *left) << name << " changed: " << left->size() << " bytes became "
                               << now->size();
  }
  EXPECT_EQ(entries_of(tmp), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Leftovers, OutsideSpool,
                         ::testing::Values("scan_spool_links_outside",
                                           "scan_spool_mailbox_links_outside"));

constexpr uid_t kNobody = 65534;

// The first directory on the way to file that kNobody may not search.
std::optional<fs::path> first_closed_to_nobody(const fs::path& file) {
  fs::path at = file.root_path();
  for (const fs::path& component : file.parent_path().relative_path()) {
    at /= component;
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0) return at;
    const mode_t search = status.st_uid == kNobody   ? S_IXUSR
                          : status.st_gid == kNobody ? S_IXGRP
                                                     : S_IXOTH;
    if ((status.st_mode & search) == 0) return at;
  }
  return std::nullopt;
}

// Runs the faulty suite as kNobody. In a private checkout (a 0700 directory
// on the way to the build tree) kNobody could not start it, nor could the
// suite start its tool, whose path is built in: a mount namespace then lays a
// searchable copy of both binaries over that directory, at the same paths.
// Empty when the checkout is closed and no namespace can be made.
std::optional<SuiteRun> run_faulty_suite_as_nobody(const fs::path& dir,
                                                   const std::vector<std::string>& arguments,
                                                   const test_support::EnvOverrides& overrides,
                                                   std::string& why_not) {
  std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        FAULTY_SUITE};
  as_nobody.insert(as_nobody.end(), arguments.begin(), arguments.end());
  std::optional<fs::path> closed = first_closed_to_nobody(FAULTY_SUITE);
  if (!closed) closed = first_closed_to_nobody(FAULTY_VESK);
  constexpr std::chrono::seconds kLimit(60);
  if (!closed) return run_suite("/usr/bin/setpriv", as_nobody, overrides, dir, kLimit);

  const fs::path stage = dir / "stage";
  fs::create_directory(stage);
  constexpr const char* kLayCopies =
      "set -e; stage=$1; closed=$2; suite=$3; tool=$4; shift 4\n"
      "cp \"$suite\" \"$stage/suite\"; cp \"$tool\" \"$stage/tool\"\n"
      "mount -t tmpfs -o mode=0755 file-drop-test \"$closed\"\n"
      "mkdir -p \"${suite%/*}\" \"${tool%/*}\"\n"
      "cp \"$stage/suite\" \"$suite\"; cp \"$stage/tool\" \"$tool\"\n"
      "exec /usr/bin/setpriv \"$@\"\n";
  std::vector<std::string> command = {
      "--mount", "--propagation", "private",        "--",         "/bin/sh",  "-c", kLayCopies,
      "sh",      stage,           closed->string(), FAULTY_SUITE, FAULTY_VESK};
  command.insert(command.end(), as_nobody.begin(), as_nobody.end());
  const SuiteRun probe =
      run_suite("/usr/bin/unshare", {"--mount", "--propagation", "private", "--", "/bin/true"}, {},
                dir, kLimit);
  if (probe.exit_status() != 0) {
    why_not = "user 65534 cannot search " + closed->string() +
              ", and no mount namespace can be made to show it the build tree: " + probe.err;
    return std::nullopt;
  }
  return run_suite("/usr/bin/unshare", command, overrides, dir, kLimit);
}

// Run by a user whom permissions stop: a drop the tool never removed but hid
// in a directory nobody may search is not "gone", and the case says why.
TEST(UnprivilegedSuite, UnsearchableDropDirectoryFailsWithThePlatformError) {
  const TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  const fs::path report = dir.path() / "report";
  fs::create_directory(tmp);
  for (const fs::path& owned : {dir.path(), tmp}) {
    ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  }
  if (const std::optional<fs::path> closed = first_closed_to_nobody(tmp / "x")) {
    GTEST_SKIP() << "user 65534 cannot search " << closed->string();
  }
  const KillReportedOnExit cleanup(report);

  std::string why_not;
  const std::optional<SuiteRun> run = run_faulty_suite_as_nobody(
      dir.path(), {"--exact", kDownload, "--format", "json"},
      faulty_run_env(tmp, "download_claude_unsearchable", report), why_not);
  if (!run) GTEST_SKIP() << why_not;
  SCOPED_TRACE("suite output:\n" + run->out + run->err);

  const std::vector<ToolRecord> tools = records_of(read_report(report), "tool");
  ASSERT_EQ(tools.size(), 1u);
  const Seen seen{tools[0].at("agent"), tools[0].at("home")};
  const std::vector<JsonValue> results = case_results(run->out, kDownload);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(*results[0].string_member("event"), "failed");
  const std::string* message = results[0].string_member("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(*message, platform_error("look up", seen.drop("commune"), EACCES));
  EXPECT_EQ(run->exit_status(), 101);
  EXPECT_EQ(entries_of(tmp), std::vector<fs::path>{});
}

}  // namespace
