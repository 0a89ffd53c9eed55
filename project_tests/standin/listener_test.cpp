// poll AGENT listen: drops become undelivered spool events; a pulse or a
// signoff ends the listener; refused drops neither count nor end it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.h"

namespace standin_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PollListen, PendingCommuneBecomesAnEscapedUndeliveredEventAndTriggersThePulse) {
  Sandbox box;
  write_file(box.drop("scan1", "commune"), "a <b> & \"c\"");
  // 1612325106 s plus 789 ms is the mtime the event's written attribute must show as
  // 2021-02-03T04:05:06.789Z.
  set_mtime(box.drop("scan1", "commune"), 1612325106, 789);

  // The drop is already there when the listener starts, so it must be taken up and end the run
  // with a pulse line on stdout.
  const Outcome run =
      box.run({"poll", "scan1", "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"});

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "PULSE_TRIGGER\n");
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{}) << "drop and claim must be gone";
  const auto rows = box.spool_rows("scan1");
  ASSERT_EQ(rows.size(), 1u);
  // The body's <, >, & and " become entities inside the event, so the drop text cannot break its
  // wrapper.
  EXPECT_EQ(rows[0].body,
            "<vesk_event type=\"file_drop\" kind=\"commune\" agent=\"scan1\" "
            "written=\"2021-02-03T04:05:06.789Z\">a &lt;b&gt; &amp; &quot;c&quot;</vesk_event>");
  EXPECT_EQ(rows[0].delivered, 0);
}

TEST(PollListen, SignoffEndsTheListenerAfterThePendingCommuneIsRecorded) {
  Sandbox box;
  write_file(box.drop("sgnf", "signoff"), "bye");
  write_file(box.drop("sgnf", "commune"), "hello");

  const Outcome run = box.run({"poll", "sgnf", "listen", "--setup", "--timeout", "800"});

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "signoff dropped")) << run.err;
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{});
  const auto rows = box.spool_rows("sgnf");
  // Both drops become rows, commune before signoff, though only the signoff ends the listener.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(contains(rows[0].body, "kind=\"commune\"") && contains(rows[0].body, ">hello<"));
  EXPECT_TRUE(contains(rows[1].body, "kind=\"signoff\"") && contains(rows[1].body, ">bye<"));
  EXPECT_EQ(rows[0].delivered + rows[1].delivered, 0);
}

TEST(PollListen, WithoutSetupAMissingStoreIsAnErrorAndNothingIsTaken) {
  Sandbox box;
  write_file(box.drop("a", "signoff"), "bye");

  const Outcome run = box.run({"poll", "a", "listen", "--timeout", "800"});

  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(contains(run.err, "--setup")) << run.err;
  // Without --setup the store directory must not be created, and the drop stays as written.
  EXPECT_FALSE(exists(box.store));
  EXPECT_EQ(read_file(box.drop("a", "signoff")), "bye");
}

TEST(PollListen, SymlinkedSignoffIsRefusedLeftInPlaceAndTheListenerRunsToItsTimeout) {
  Sandbox box;
  const std::string target = box.root + "/elsewhere.md";
  write_file(target, "not a drop");
  // The signoff path is a symbolic link to a real file, so following it would read "not a drop".
  ASSERT_EQ(::symlink(target.c_str(), box.drop("a", "signoff").c_str()), 0);

  const Outcome run = box.run({"poll", "a", "listen", "--setup", "--timeout", "1"});

  // With the only drop refused, nothing ends the listener, and the test expects exit code 3 once
  // its timeout of 1 runs out.
  EXPECT_EQ(run.code, 3) << run.err;
  EXPECT_FALSE(contains(run.err, "signoff dropped")) << run.err;
  EXPECT_TRUE(contains(run.err, "symbolic link")) << run.err;
  struct stat st {};
  // lstat, not stat, shows that the link itself is still there.
  ASSERT_EQ(::lstat(box.drop("a", "signoff").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "not a drop");
  EXPECT_TRUE(box.spool_rows("a").empty());
}

TEST(PollListen, EachOfTwoDropsOfOneKindInARowIsRecordedOnce) {
  Sandbox box;
  auto listener = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  // Drops are written only after the listener reports it is listening, so each one arrives while
  // it runs.
  ASSERT_TRUE(listener->wait_for("listening")) << listener->err();

  for (const std::string text : {"first", "second"}) {
    write_file(box.drop("a", "commune"), text);
    // Waiting until the drop is gone keeps the two writes to one name apart, so each must be
    // recorded on its own.
    ASSERT_TRUE(wait_gone(box.drop("a", "commune"))) << text << " was not taken up";
  }
  write_file(box.drop("a", "signoff"), "bye");
  const Outcome run = listener->finish();

  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = box.spool_rows("a");
  // Three rows: one for each commune and one for the signoff.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(contains(rows[0].body, "kind=\"commune\"") && contains(rows[0].body, ">first<"));
  EXPECT_TRUE(contains(rows[1].body, "kind=\"commune\"") && contains(rows[1].body, ">second<"));
  EXPECT_TRUE(contains(rows[2].body, "kind=\"signoff\""));
}

TEST(PollListen, TwoListenersOfOneAgentRecordEachDropOnceAndNeitherFails) {
  Sandbox box;
  auto first = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  ASSERT_TRUE(first->wait_for("listening")) << first->err();
  auto second = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  ASSERT_TRUE(second->wait_for("listening")) << second->err();

  const std::vector<std::string> texts = {"one", "two", "three", "four", "five"};
  for (const auto& text : texts) {
    write_file(box.drop("a", "commune"), text);
    ASSERT_TRUE(wait_gone(box.drop("a", "commune"))) << text << " was not taken up";
  }
  // One signoff for each listener: the first ends whichever takes it.
  write_file(box.drop("a", "signoff"), "bye");
  // The second signoff is written only after the first is taken, so the listener still running
  // gets its own.
  ASSERT_TRUE(wait_gone(box.drop("a", "signoff")));
  write_file(box.drop("a", "signoff"), "bye");
  const Outcome one = first->finish();
  const Outcome two = second->finish();

  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(two.code, 0) << two.err;
  std::vector<std::string> recorded;
  for (const auto& row : box.spool_rows("a")) {
    if (contains(row.body, "kind=\"commune\"")) {
      // Each commune text is cut from between the row's first '>' and the next '<', so ">three<"
      // yields three.
      const auto open = row.body.find('>') + 1;
      recorded.push_back(row.body.substr(open, row.body.find('<', open) - open));
    }
  }
  // Five drops give five rows in write order: neither listener lost or doubled one.
  EXPECT_EQ(recorded, texts);
}

}  // namespace
}  // namespace standin_test
