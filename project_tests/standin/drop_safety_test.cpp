// Drops that must not be taken, and drops that must survive a failed record.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "sandbox.h"
#include "sqlite/handles.h"

namespace standin_test {
namespace {

// One drop that psyche-download must refuse. make puts the unwanted object at the drop path, and
// the refusal message must contain why.
struct Refused {
  const char* name;
  std::function<void(const Sandbox&, const std::string& drop)> make;
  const char* why;  // in the refusal message
};

void PrintTo(const Refused& refused, std::ostream* os) {
  *os << refused.name;
}

class RefusedDrop : public ::testing::TestWithParam<Refused> {};

// Snapshots the tree, the inode and, for a regular file, the contents before the run. Exit 4 with
// a refusal naming the relative drop path must leave all three as they were.
TEST_P(RefusedDrop, IsReportedAndLeftExactlyAsItWas) {
  Sandbox box;
  const std::string drop = box.drop("a", "commune");
  GetParam().make(box, drop);
  const auto before = tree(box.root);
  struct stat was {};
  ASSERT_EQ(::lstat(drop.c_str(), &was), 0);
  // Only a regular file is read here: opening a FIFO for reading blocks until some writer opens
  // it, and a directory has no contents to compare.
  const std::string content = S_ISREG(was.st_mode) ? read_file(drop) : "";

  const Outcome run = box.run({"live", "psyche-download", "a"});

  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_NE(run.err.find("refusing drop .claude/a-commune.md: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
  EXPECT_EQ(tree(box.root), before) << "nothing may be written or removed";
  struct stat now {};
  ASSERT_EQ(::lstat(drop.c_str(), &now), 0);
  // A matching inode shows the drop was not replaced by a new object of the same name.
  EXPECT_EQ(now.st_ino, was.st_ino);
  if (S_ISREG(was.st_mode)) {
    EXPECT_EQ(read_file(drop), content);
  }
  // For the link, the target outside .claude must still read "outside", so nothing was written
  // through it.
  if (S_ISLNK(was.st_mode)) {
    EXPECT_EQ(read_file(box.root + "/target.md"), "outside");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedDrop,
    ::testing::Values(
        Refused{"SymbolicLink",
                [](const Sandbox& box, const std::string& drop) {
                  write_file(box.root + "/target.md", "outside");
                  ASSERT_EQ(::symlink((box.root + "/target.md").c_str(), drop.c_str()), 0);
                },
                "symbolic link"},
        Refused{"OverTheSizeLimit",
                [](const Sandbox&, const std::string& drop) {
                  // (1 << 20) + 1 is 1048577 bytes, one byte past 1 MiB.
                  write_file(drop, std::string((1 << 20) + 1, 'x'));
                },
                "over the limit"},
        Refused{"InvalidUtf8",
                [](const Sandbox&, const std::string& drop) { write_file(drop, "ok \xff"); },
                "UTF-8"},
        Refused{"OverlongUtf8",
                [](const Sandbox&, const std::string& drop) { write_file(drop, "\xc0\xaf"); },
                "UTF-8"},
        Refused{"Fifo",
                [](const Sandbox&, const std::string& drop) {
                  ASSERT_EQ(::mkfifo(drop.c_str(), 0600), 0);
                },
                "not a regular file"},
        Refused{"Directory",
                [](const Sandbox&, const std::string& drop) {
                  ASSERT_EQ(::mkdir(drop.c_str(), 0700), 0);
                },
                "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A spool whose table turns every new message away.
void make_refusing_spool(const Sandbox& box, const std::string& agent) {
  // Creates the table ahead of vesk, with a trigger that aborts every INSERT with 'disk full'. The
  // spool exists, but no message can be added to it.
  std::filesystem::create_directories(box.store + "/veskery/" + agent + "-psyche");
  const sqlite::Opened opened =
      sqlite::open(box.spool_path(agent).c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(sqlite3_exec(opened.db.get(),
                         "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " body TEXT NOT NULL, delivered INTEGER NOT NULL DEFAULT 0);"
                         "CREATE TRIGGER refuse BEFORE INSERT ON messages"
                         " BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
}

// One way to break the store before a run, the command to run, and the drop kinds written
// beforehand.
struct FailedRecord {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> kinds;  // drops written before the run
  std::function<void(const Sandbox&)> break_store;
};

void PrintTo(const FailedRecord& failed, std::ostream* os) {
  *os << failed.name;
}

class FailedRecordKeepsDrops : public ::testing::TestWithParam<FailedRecord> {};

// With the store broken, the run must exit 1 and every drop must still read its own text at its
// original name. .claude must list exactly those names, and no "signoff dropped" may be reported,
// since nothing was recorded.
TEST_P(FailedRecordKeepsDrops, ExitsNonZeroAndLeavesEveryDropAtItsPath) {
  Sandbox box;
  GetParam().break_store(box);
  for (const auto& kind : GetParam().kinds) write_file(box.drop("a", kind), kind + " text");

  const Outcome run = box.run(GetParam().args);

  EXPECT_EQ(run.code, 1) << run.err;
  std::vector<std::string> names;
  for (const auto& kind : GetParam().kinds) {
    EXPECT_EQ(read_file(box.drop("a", kind)), kind + " text");
    names.push_back("a-" + kind + ".md");
  }
  EXPECT_EQ(entries(box.claude), names) << "no claim may be left behind";
  EXPECT_EQ(run.err.find("signoff dropped"), std::string::npos) << run.err;
}

// Puts a regular file where the store needs a directory, creating its parents first.
void file_at(const Sandbox& box, const std::string& relative) {
  const std::string path = box.store + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, "in the way");
}

// Each case breaks a different step: the context directory, the context file, the mailbox
// directory, or the spool refusing a row for a listener or for live start's stale signoff.
INSTANTIATE_TEST_SUITE_P(
    Stores, FailedRecordKeepsDrops,
    ::testing::Values(FailedRecord{"ContextDirectoryIsAFile",
                                   {"live", "psyche-download", "a"},
                                   {"commune", "signoff"},
                                   [](const Sandbox& box) { file_at(box, "psyches/tracked"); }},
                      FailedRecord{"ContextFileIsADirectory",
                                   {"live", "psyche-download", "a"},
                                   {"commune"},
                                   [](const Sandbox& box) {
                                     std::filesystem::create_directories(box.context_file("a"));
                                   }},
                      FailedRecord{"MailboxIsAFile",
                                   {"poll", "a", "listen", "--setup", "--timeout", "800"},
                                   {"signoff"},
                                   [](const Sandbox& box) { file_at(box, "veskery/a-psyche"); }},
                      FailedRecord{"ListenerSpoolRefusesTheRow",
                                   {"poll", "a", "listen", "--setup", "--timeout", "800"},
                                   {"commune", "signoff"},
                                   [](const Sandbox& box) { make_refusing_spool(box, "a"); }},
                      FailedRecord{"LiveStartSpoolRefusesTheStaleSignoff",
                                   {"live", "start", "a", "--period", "60"},
                                   {"signoff"},
                                   [](const Sandbox& box) { make_refusing_spool(box, "a"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Lowers this process's file size limit for the children started meanwhile;
// this process itself only reads while it holds.
class FileSizeLimit {
 public:
  // Lowers only the soft limit and keeps the hard one, so the destructor can raise it back.
  // Children inherit resource limits, so vesk runs under the lowered value.
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit");
    const rlimit lowered{bytes, saved_.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit");
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(FailedAppend, LeavesTheContextFileAsItWasAndTheDropsInPlace) {
  Sandbox box;
  const std::string earlier(100, 'e');
  std::filesystem::create_directories(box.store + "/psyches/tracked");
  write_file(box.context_file("a"), earlier);
  write_file(box.drop("a", "commune"), std::string(200, 'c'));

  Outcome run;
  {
    // With 100 bytes already there and a 200-byte commune, a 150-byte limit is reached partway
    // through the append. The context file must still read back as the original 100 e's, and the
    // drop must be unchanged.
    const FileSizeLimit limit(150);  // the append stops halfway through
    run = box.run({"live", "psyche-download", "a"});
  }

  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write context file"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(box.context_file("a")), earlier);
  EXPECT_EQ(read_file(box.drop("a", "commune")), std::string(200, 'c'));
}

}  // namespace
}  // namespace standin_test
