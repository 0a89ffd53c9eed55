// When a drop counts as delivered: only once no writer has it open, however it
// came to its name, and only from a `.claude` that is a real directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "drop_writer.h"
#include "posix/eintr.h"
#include "posix/io.h"
#include "posix/unique_fd.h"
#include "sandbox.h"
#include "sqlite/handles.h"

namespace standin_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A writer that has created a drop at its name, written part of it and not
// closed it yet.
class OpenDrop {
 public:
  // O_EXCL makes creation fail if anything already sits at the name, so the drop is brand new and
  // this descriptor is the one open on it. The first part is written before the constructor
  // returns, which leaves a half-written drop in place.
  OpenDrop(const std::string& path, const std::string& first_part) : path_(path) {
    fd_.reset(posix::retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
    if (!fd_) throw std::runtime_error("cannot create " + path);
    write(first_part);
  }
  // Writes the rest, then closes by resetting the descriptor. The tests below treat this close as
  // the moment the drop becomes deliverable.
  void finish(const std::string& rest) {
    write(rest);
    fd_.reset();
  }

 private:
  // A short or failed write throws, so a test never goes on with a drop whose contents differ from
  // what it expects.
  void write(const std::string& text) {
    if (posix::write_all(fd_.get(), text) != 0) throw std::runtime_error("cannot write " + path_);
  }
  std::string path_;
  posix::UniqueFd fd_;
};

// The commune stays open while a signoff arrives. The listener must record only the signoff, exit
// 0, and leave the open commune at its path so its writer can still finish it.
TEST(DropStillOpen, ASignoffArrivingMeanwhileEndsTheListenerWithoutTakingIt) {
  Sandbox box;
  auto listener = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  ASSERT_TRUE(listener->wait_for("listening")) << listener->err();
  OpenDrop commune(box.drop("a", "commune"), "part one of the commune, ");

  // The signoff's arrival makes the listener look at both names.
  write_file(box.drop("a", "signoff"), "bye");
  const Outcome run = listener->finish();

  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = box.spool_rows("a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(contains(rows[0].body, "kind=\"signoff\"")) << rows[0].body;
  // The writer completes the file after the listener has gone and it reads back whole, so the
  // commune was neither moved nor cut short.
  commune.finish("part two");
  EXPECT_EQ(read_file(box.drop("a", "commune")), "part one of the commune, part two");
}

// Exit 4 with "still open for writing" is the refusal while a writer holds the drop. After the
// close, a second run records it whole, between line ends, and empties .claude.
TEST(DropStillOpen, PsycheDownloadLeavesItAndTakesItWholeOnceItIsClosed) {
  Sandbox box;
  OpenDrop commune(box.drop("a", "commune"), "part one, ");

  const Outcome early = box.run({"live", "psyche-download", "a"});
  EXPECT_EQ(early.code, 4) << early.err;
  EXPECT_TRUE(contains(early.err, "still open for writing")) << early.err;
  EXPECT_FALSE(exists(box.context_file("a")));

  commune.finish("part two");
  const Outcome late = box.run({"live", "psyche-download", "a"});
  ASSERT_EQ(late.code, 0) << late.err;
  EXPECT_TRUE(contains(read_file(box.context_file("a")), "\npart one, part two\n"));
  EXPECT_EQ(entries(box.claude), std::vector<std::string>{});
}

// The signoff is half written before live start begins, so it must not be printed as a stale drop.
// Closing it later is what ends the listener, and the recorded body joins both parts.
TEST(DropStillOpen, LiveStartDoesNotShowItAsStaleAndItsCloseEndsTheListener) {
  Sandbox box;
  OpenDrop signoff(box.drop("a", "signoff"), "half a ");
  auto start = box.start({"live", "start", "a"});
  ASSERT_TRUE(start->wait_for("listening")) << start->err();
  EXPECT_EQ(start->out(), "");

  signoff.finish("signoff");
  const Outcome run = start->finish();

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "signoff dropped")) << run.err;
  const auto rows = box.spool_rows("a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(contains(rows[0].body, ">half a signoff<")) << rows[0].body;
}

// True once a lease on the file at path is being broken: a writer waits in
// open() for its holder to let go.
bool wait_for_lease_break(const std::string& path) {
  // Matches /proc/locks lines by inode, wrapped in a leading colon and a trailing space. For
  // example, inode 4021 gives ":4021 ", which does not match a line for inode 40210.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  return wait_until([&] {
    const std::string locks = read_file("/proc/locks");
    for (size_t at = 0; at < locks.size();) {
      // When the last line has no line end, find returns npos and min clamps it to the text size,
      // so the loop still ends.
      const size_t end = std::min(locks.find('\n', at), locks.size());
      const std::string line = locks.substr(at, end - at);
      if (contains(line, "LEASE  BREAKING") && contains(line, inode)) return true;
      at = end + 1;
    }
    return false;
  });
}

// A held write transaction keeps the listener in the middle of recording while its claim exists. A
// second writer's open of the claim has to wait on the lease, and its text becomes a separate,
// later row. The rows are therefore the first version, the second version, then the signoff.
TEST(DropReopened, WhileItIsRecordedWhatTheWriterWritesThenIsRecordedAsTheNextDrop) {
  Sandbox box;
  auto listener = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  ASSERT_TRUE(listener->wait_for("listening")) << listener->err();
  // Holding the spool's write lock keeps the listener in the middle of recording.
  const sqlite::Opened opened =
      sqlite::open(box.spool_path("a").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.ok());
  const sqlite::Connection& spool = opened.db;
  // BEGIN IMMEDIATE takes the write lock at once, so the listener's insert waits until the COMMIT
  // below.
  ASSERT_EQ(sqlite3_exec(spool.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  write_file(box.drop("a", "commune"), "first version");
  const std::string claim = box.claude + "/.a-commune.md.vesk-claim";
  ASSERT_TRUE(wait_until([&] { return exists(claim); })) << "the drop was not claimed";

  std::thread writer([&] { write_file(claim, "second version"); });
  // The lease is checked before COMMIT, so the writer is seen blocked while the record is still
  // open.
  const bool writer_waits = wait_for_lease_break(claim);
  const int committed = sqlite3_exec(spool.get(), "COMMIT", nullptr, nullptr, nullptr);
  writer.join();
  ASSERT_EQ(committed, SQLITE_OK);
  ASSERT_TRUE(writer_waits) << "the writer's open was not held back";
  // Waiting for the commune name to be free keeps the signoff from arriving before the reopened
  // drop is recorded.
  ASSERT_TRUE(wait_gone(box.drop("a", "commune")));
  write_file(box.drop("a", "signoff"), "bye");
  const Outcome run = listener->finish();

  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = box.spool_rows("a");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(contains(rows[0].body, ">first version<")) << rows[0].body;
  EXPECT_TRUE(contains(rows[1].body, ">second version<")) << rows[1].body;
}

// Each way a drop can come to its name, written at once or by a slow writer
// whose drop shows at the name half written.
class DropArrival : public ::testing::TestWithParam<std::tuple<Placement, bool>> {};

// Waiting for the commune to disappear before writing the signoff fixes the row order, so row 0 is
// the commune and must hold the full text.
TEST_P(DropArrival, IsRecordedWholeByARunningListener) {
  const auto [how, slow] = GetParam();
  Sandbox box;
  auto listener = box.start({"poll", "a", "listen", "--setup", "--timeout", "800"});
  ASSERT_TRUE(listener->wait_for("listening")) << listener->err();

  // The slow case gives the writer a 300 ms delay, enough for the listener to see the half-written
  // drop at its name.
  ASSERT_TRUE(place_drop({box.drop("a", "commune"), box.root + "/scratch",
                          "the first half | and the second", how, slow ? 300ms : 0ms}));
  EXPECT_TRUE(wait_gone(box.drop("a", "commune"))) << "not taken up";
  write_file(box.drop("a", "signoff"), "bye");
  const Outcome run = listener->finish();

  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = box.spool_rows("a");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(contains(rows[0].body, ">the first half | and the second<")) << rows[0].body;
}

// Test names join the placement name, with its dashes removed, to Slowly or AtOnce, because
// parameterized test names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ways, DropArrival,
                         ::testing::Combine(::testing::ValuesIn(kPlacements), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name(placement_name(std::get<0>(info.param)));
                           std::erase(name, '-');
                           return name + (std::get<1>(info.param) ? "Slowly" : "AtOnce");
                         });

struct Command {
  const char* name;
  std::vector<std::string> args;
};

// Prints only the case name, so a failing case is reported by name rather than by its argument
// list.
void PrintTo(const Command& command, std::ostream* os) {
  *os << command.name;
}

// Each command, with `.claude` a symbolic link to a directory of drops elsewhere.
class SymlinkedDropDir : public ::testing::TestWithParam<Command> {};

// .claude is replaced by a link to a directory holding both drops. Every command must exit 1 and
// name the link. Both drops must stay in place and unchanged, with no spool rows and no context
// file.
TEST_P(SymlinkedDropDir, IsRefusedAndNothingIsTaken) {
  Sandbox box;
  const std::string elsewhere = box.root + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  write_file(elsewhere + "/a-commune.md", "hello");
  write_file(elsewhere + "/a-signoff.md", "bye");
  std::filesystem::remove(box.claude);
  std::filesystem::create_directory_symlink(elsewhere, box.claude);

  const Outcome run = box.run(GetParam().args);

  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(contains(run.err, ".claude is a symbolic link")) << run.err;
  EXPECT_EQ(entries(elsewhere), (std::vector<std::string>{"a-commune.md", "a-signoff.md"}));
  EXPECT_EQ(read_file(elsewhere + "/a-commune.md"), "hello");
  EXPECT_EQ(read_file(elsewhere + "/a-signoff.md"), "bye");
  EXPECT_TRUE(box.spool_rows("a").empty());
  EXPECT_FALSE(exists(box.context_file("a")));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SymlinkedDropDir,
    ::testing::Values(Command{"PollListen", {"poll", "a", "listen", "--setup", "--timeout", "800"}},
                      Command{"PsycheDownload", {"live", "psyche-download", "a"}},
                      Command{"LiveStart", {"live", "start", "a", "--period", "60"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin_test
