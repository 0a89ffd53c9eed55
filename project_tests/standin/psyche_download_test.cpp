// live psyche-download: pending drops are appended to the tracked context
// file and printed, commune first, and only then removed.
#include <gtest/gtest.h>

#include <filesystem>

#include "sandbox.h"

namespace standin_test {
namespace {

TEST(PsycheDownload, AppendsBothDropsCommuneFirstOnANewLineAfterEarlierContext) {
  Sandbox box;
  // The tracked directory exists beforehand, so the context file can be written before the run.
  std::filesystem::create_directories(box.store + "/psyches/tracked");
  write_file(box.context_file("psdl2"), "earlier context");  // no line end: one is added
  write_file(box.drop("psdl2", "commune"), "commune body one");
  write_file(box.drop("psdl2", "signoff"), "signoff body two");
  // The signoff is older: the order goes by kind, not by time.
  set_mtime(box.drop("psdl2", "commune"), 1612325106, 0);
  // The signoff's 999 ms shows as .999 in its header; though older, it still comes second.
  set_mtime(box.drop("psdl2", "signoff"), 1577836800, 999);

  const Outcome run = box.run({"live", "psyche-download", "psdl2"});

  ASSERT_EQ(run.code, 0) << run.err;
  const std::string appended =
      "## Pending Commune (written 2021-02-03T04:05:06.000Z)\n"
      "commune body one\n"
      "## Pending Signoff (written 2020-01-01T00:00:00.999Z)\n"
      "signoff body two\n";
  // stdout is exactly the appended text, without the earlier context.
  EXPECT_EQ(run.out, appended);
  // The earlier text, which had no line end, gains one before the blocks.
  EXPECT_EQ(read_file(box.context_file("psdl2")), "earlier context\n" + appended);
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{});
}

TEST(PsycheDownload, OneCommuneCreatesTheStoreAndTheContextFile) {
  Sandbox box;
  write_file(box.drop("psdl", "commune"), "delta content");
  set_mtime(box.drop("psdl", "commune"), 1577836800, 0);

  // No store exists here, so the run must create the store and its tracked directory itself.
  const Outcome run = box.run({"live", "psyche-download", "psdl"});

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(box.context_file("psdl")),
            "## Pending Commune (written 2020-01-01T00:00:00.000Z)\ndelta content\n");
  // The drop is removed once its text is in the context file.
  EXPECT_FALSE(exists(box.drop("psdl", "commune")));
}

TEST(PsycheDownload, NothingPendingIsExit4AndWritesNothing) {
  Sandbox box;
  const Outcome run = box.run({"live", "psyche-download", "a"});

  // With no drops the exit code is 4, and the store is not even created.
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.err.find("nothing pending"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(exists(box.store));
}

TEST(PsycheDownload, ADropOfExactlyTheSizeLimitIsTakenUp) {
  Sandbox box;
  // 1 << 20 is 1048576 bytes of 'x', the size the test name calls the limit.
  write_file(box.drop("a", "commune"), std::string(1 << 20, 'x'));

  const Outcome run = box.run({"live", "psyche-download", "a"});

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(read_file(box.context_file("a")).find(std::string(1 << 20, 'x')), std::string::npos);
  EXPECT_FALSE(exists(box.drop("a", "commune")));
}

TEST(PsycheDownload, TakesUpADropThatAnInterruptedRunHadClaimed) {
  Sandbox box;
  // A claim file has the hidden name .<agent>-<kind>.md.vesk-claim; no drop exists beside it.
  write_file(box.claude + "/.a-commune.md.vesk-claim", "claimed before a crash");

  const Outcome run = box.run({"live", "psyche-download", "a"});

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(read_file(box.context_file("a")).find("claimed before a crash"), std::string::npos);
  // The claim file is removed too, leaving the drop directory empty.
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{});
}

TEST(PsycheDownload, AppendsALeftoverClaimAndTheFreshDropsInOneRunInTheirOrder) {
  Sandbox box;
  write_file(box.claude + "/.a-commune.md.vesk-claim", "claimed before a crash");
  write_file(box.drop("a", "commune"), "fresh commune");
  write_file(box.drop("a", "signoff"), "fresh signoff");

  const Outcome run = box.run({"live", "psyche-download", "a"});

  ASSERT_EQ(run.code, 0) << run.err;
  const std::string context = read_file(box.context_file("a"));
  // Each find includes the line ends around the text, matching a body on a line of its own.
  const auto claimed = context.find("\nclaimed before a crash\n");
  const auto commune = context.find("\nfresh commune\n");
  const auto signoff = context.find("\nfresh signoff\n");
  ASSERT_NE(signoff, std::string::npos) << context;
  // The leftover claim comes before the fresh commune, which comes before the signoff; a missing
  // claim or commune gives npos and fails one of these checks.
  EXPECT_LT(claimed, commune) << context;
  EXPECT_LT(commune, signoff) << context;
  // Everything appended in this run, the claimed text included, is printed.
  EXPECT_EQ(run.out, context);
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{});
}

}  // namespace
}  // namespace standin_test
