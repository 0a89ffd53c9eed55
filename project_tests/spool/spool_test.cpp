/*
 * Tests reading undelivered message bodies from a per-mailbox SQLite spool through the fixtures
 * helpers read_spool and read_spool_bodies. SpoolFixture lays out the spool under a temporary base
 * directory and inserts rows with exact bytes through prepared statements. Each test then reads
 * the spool and compares the bodies and the outcome text that the case would be shown. The cases
 * cover missing files and symbolic links, files that are not readable spools, row filtering and
 * order, non-text bodies, a corrupt page, views cut off by time and size bounds, cancellation
 * through a pipe, lock waits, and the two drop-event predicates.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/spool.h"
#include "posix/unique_fd.h"
#include "sqlite/handles.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using fixtures::read_spool_bodies;
using fixtures::spool_path;
using test_support::TempDir;
using Bodies = std::vector<std::string>;

namespace {

// Mailbox name shared by every fixture test, so file() and read() always refer to the same spool.
constexpr std::string_view kMailbox = "agent-1-psyche";

// Opens the file read-write and creates it if needed; a failed open throws, so a setup error ends
// the test instead of leaving it a null handle.
sqlite::Connection open_db(const fs::path& file) {
  sqlite::Opened opened = sqlite::open(file.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened.ok()) throw std::runtime_error("open " + file.string());
  return std::move(opened.db);
}

// Runs one or more semicolon-separated statements. SQLite allocates the error text, which is freed
// before the throw, and a missing text becomes "?".
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + text);
  }
}

// A spool laid out as vesk lays it out, for one mailbox under a temp base.
class SpoolFixture : public ::testing::Test {
 protected:
  fs::path file() const { return spool_path(base_.path(), kMailbox); }

  // The body column has no declared type, so each value keeps the storage class it was inserted
  // with, which the non-text tests depend on. The connection stays open in db_ until it is reset.
  sqlite3* create_spool() {
    fs::create_directories(file().parent_path());
    db_ = open_db(file());
    exec(db_.get(), "CREATE TABLE messages (id INTEGER PRIMARY KEY, body, delivered INTEGER)");
    return db_.get();
  }

  // Text bound byte for byte, so invalid UTF-8 reaches the table as TEXT.
  void insert_text(std::int64_t id, std::string_view body, std::optional<int> delivered = 0) {
    const sqlite::Prepared insert =
        sqlite::prepare(db_.get(), "INSERT INTO messages VALUES (?, ?, ?)");
    // An ASSERT in a void helper returns from the helper only; the test itself carries on after a
    // failure here.
    ASSERT_EQ(insert.code, SQLITE_OK);
    sqlite3_stmt* const raw = insert.stmt.get();
    sqlite3_bind_int64(raw, 1, id);
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, and the explicit size keeps
    // embedded NUL bytes and invalid UTF-8 intact.
    sqlite3_bind_text(raw, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    // An empty optional stores SQL NULL in delivered, giving a row that is neither 0 nor any other
    // delivered value.
    if (delivered) {
      sqlite3_bind_int(raw, 3, *delivered);
    } else {
      sqlite3_bind_null(raw, 3);
    }
    ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
  }

  Bodies read() const { return read_spool_bodies(base_.path(), kMailbox); }

  // Declared before db_, so db_ is destroyed first and the connection is closed before the
  // temporary directory goes away.
  TempDir base_;
  sqlite::Connection db_;
};

// The expected path is the store directory, then "veskery", then the mailbox name, then
// "spool.db".
TEST(SpoolPath, JoinsStoreDirectoryVeskeryMailboxAndFileName) {
  EXPECT_EQ(spool_path("/tmp/x/.qel", "a-1-2-psyche"),
            fs::path("/tmp/x/.qel/veskery/a-1-2-psyche/spool.db"));
}

// A missing spool reads as empty, is reported as "no file", and must not bring the mailbox
// directory or the database into existence. The read is repeated once the directory exists.
TEST_F(SpoolFixture, MissingSpoolIsEmptyAndIsNotCreated) {
  EXPECT_EQ(read(), Bodies{});
  EXPECT_EQ(fixtures::read_spool(base_.path(), base_.path(), kMailbox).outcome, "no file");
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // The mailbox directory exists but the database does not.
  fs::create_directories(file().parent_path());
  EXPECT_EQ(read(), Bodies{});
  // The error_code overload keeps exists from throwing if the path cannot be examined.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(file(), ec));
}

TEST_F(SpoolFixture, DanglingLinkIsMissingAndItsTargetIsNotCreated) {
  fs::create_directories(file().parent_path());
  const fs::path target = base_.path() / "elsewhere.db";
  // The link points at a file that does not exist, so a read that opened it with create permission
  // would bring the target into being.
  fs::create_symlink(target, file());
  EXPECT_EQ(read(), Bodies{});
  EXPECT_FALSE(fs::exists(target));
}

// The tool controls every directory below the sandbox root: a spool reached
// through a link anywhere there is never opened, so a database elsewhere is
// neither read nor changed, and the case is told why it got nothing.
TEST_F(SpoolFixture, SpoolBehindALinkBelowTheRootIsNeverOpened) {
  const fs::path root = base_.path() / "root";
  const fs::path store = root / "store";
  const fs::path elsewhere = base_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  {
    // The outside database holds one undelivered row, "outside", so any read that followed a link
    // would return a body.
    auto db = open_db(elsewhere / "spool.db");
    exec(db.get(),
         "CREATE TABLE messages (id INTEGER PRIMARY KEY, body, delivered INTEGER);"
         "INSERT INTO messages VALUES (1, 'outside', 0)");
  }
  const fs::path mailbox_dir = spool_path(store, kMailbox).parent_path();
  struct Case {
    const char* name;
    fs::path link;
    fs::path target;
  };
  // The link replaces the database file, the mailbox directory or the whole store, and its target
  // always leads to the same outside database.
  for (const Case& c : {Case{"database", mailbox_dir / "spool.db", elsewhere / "spool.db"},
                        Case{"mailbox", mailbox_dir, elsewhere},
                        Case{"store", store, elsewhere.parent_path() / "elsewhere-store"}}) {
    SCOPED_TRACE(c.name);
    // The root is rebuilt for each case, so a link left by the previous case cannot affect the
    // next one.
    fs::remove_all(root);
    fs::create_directories(c.link.parent_path());
    // Linking the whole store needs a complete layout under the target, so the outside database is
    // copied to the spool path beneath elsewhere-store.
    if (std::string_view(c.name) == "store") {
      const fs::path copy = spool_path(c.target, kMailbox);
      fs::create_directories(copy.parent_path());
      fs::copy_file(elsewhere / "spool.db", copy, fs::copy_options::overwrite_existing);
    }
    fs::create_symlink(c.target, c.link);
    // read_spool gets the root as well as the store; the expected outcome shows a link at any of
    // the three levels is refused.
    const fixtures::SpoolRead spool = fixtures::read_spool(root, store, kMailbox);
    EXPECT_EQ(spool.bodies, Bodies{});
    EXPECT_EQ(spool.outcome, "reached through a symbolic link");
  }
}

// Something sits at the spool path but holds no readable messages table.
struct UnreadableCase {
  const char* name;
  // Builds whatever sits at the spool path; the mailbox directory already exists when it runs.
  void (*make)(const fs::path& file);
  const char* outcome;  // what the case is shown about the read
};

// Throws if the write fails, so a setup error cannot pass as an unreadable spool.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + file.string());
}

// A zero-length file opens as an empty SQLite database, so it reports "table or column missing",
// like a real database that lacks the table or the delivered column. Noise and a directory report
// "not a database".
const UnreadableCase kUnreadable[] = {
    {"EmptyFile", [](const fs::path& file) { write_bytes(file, ""); }, "table or column missing"},
    {"NotADatabase",
     [](const fs::path& file) {
       std::string noise;
       // A fixed formula gives the same 4096 bytes on every run; i = 0 gives 7 and i = 1 gives
       // 138, so the file does not begin with a SQLite header.
       for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 131 + 7) % 256);
       write_bytes(file, noise);
     },
     "not a database"},
    {"DirectoryInsteadOfFile", [](const fs::path& file) { fs::create_directory(file); },
     "not a database"},
    {"NoMessagesTable",
     [](const fs::path& file) {
       auto db = open_db(file);
       exec(db.get(),
            "CREATE TABLE mail (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER);"
            "INSERT INTO mail VALUES (1, 'x', 0)");
     },
     "table or column missing"},
    {"MessagesWithoutDeliveredColumn",
     [](const fs::path& file) {
       auto db = open_db(file);
       exec(db.get(),
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT);"
            "INSERT INTO messages VALUES (1, 'x')");
     },
     "table or column missing"},
};

class UnreadableSpool : public SpoolFixture,
                        public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSpool, YieldsNoBodiesAndLeavesTheFileAlone) {
  fs::create_directories(file().parent_path());
  GetParam().make(file());
  // Only a regular file's bytes are compared before and after the read; the directory case skips
  // the comparison.
  const bool regular = fs::is_regular_file(file());
  std::string before;
  if (regular) {
    std::ifstream in(file(), std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }

  const fixtures::SpoolRead spool = fixtures::read_spool(base_.path(), base_.path(), kMailbox);
  EXPECT_EQ(spool.bodies, Bodies{});
  EXPECT_EQ(spool.outcome, GetParam().outcome);

  if (regular) {
    std::ifstream in(file(), std::ios::binary);
    const std::string after(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(after, before);
  }
  // A "-journal" file beside the spool would mean the read started a write transaction.
  EXPECT_FALSE(fs::exists(fs::path(file()) += "-journal"));
}

// Each instance is named after its case, so a failure names the kind of file that broke it.
INSTANTIATE_TEST_SUITE_P(Spool, UnreadableSpool, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// Only rows with delivered equal to 0 are read, so 1, 2 and NULL are left out. Ids sort
// numerically whatever the insertion order: -4, 10, 20, 30.
TEST_F(SpoolFixture, OnlyUndeliveredRowsInAscendingIdOrder) {
  create_spool();
  insert_text(30, "thirty");
  insert_text(10, "ten");
  insert_text(25, "delivered", 1);
  insert_text(5, "null delivered", std::nullopt);
  insert_text(20, "twenty");
  insert_text(15, "two", 2);
  insert_text(-4, "negative id");
  EXPECT_EQ(read(), (Bodies{"negative id", "ten", "twenty", "thirty"}));
}

// NULL, integer, real and blob bodies, and text that is not valid UTF-8, are skipped: rows 2, 4,
// 5, 6, 7 and 8 make the six skipped. Text with an embedded NUL and the empty string still count
// as bodies.
TEST_F(SpoolFixture, NonTextAndInvalidUtf8BodiesAreSkippedAmongTextRows) {
  sqlite3* db = create_spool();
  insert_text(1, "first");
  exec(db, "INSERT INTO messages VALUES (2, NULL, 0)");
  insert_text(3, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  exec(db, "INSERT INTO messages VALUES (4, 42, 0)");
  exec(db, "INSERT INTO messages VALUES (5, 1.5, 0)");
  exec(db, "INSERT INTO messages VALUES (6, x'6869', 0)");  // "hi" as a blob
  insert_text(7, "bad \xC3\x28 byte");
  insert_text(8, "truncated \xE2\x82");
  // The explicit length of 10 keeps the NUL and the text after it.
  insert_text(9, std::string_view("nul\0inside", 10));
  insert_text(10, "");
  insert_text(11, "last");
  EXPECT_EQ(read(), (Bodies{"first", "caf\xC3\xA9 \xF0\x9F\x98\x80", std::string("nul\0inside", 10),
                            "", "last"}));
  EXPECT_EQ(fixtures::read_spool(base_.path(), base_.path(), kMailbox).outcome,
            "5 bodies read; 6 rows skipped as not text");
}

TEST_F(SpoolFixture, EmptyTableYieldsNoBodies) {
  create_spool();
  EXPECT_EQ(read(), Bodies{});
}

// A read that stops part way keeps what it read before the failure.
TEST_F(SpoolFixture, CorruptPageKeepsTheBodiesReadBeforeIt) {
  sqlite3* db = create_spool();
  // Changing the page size of an existing database takes effect through VACUUM; 1024-byte pages
  // make 60 bodies span many leaf pages.
  exec(db, "PRAGMA page_size = 1024; VACUUM");
  Bodies all;
  for (int id = 1; id <= 60; ++id) {
    // Each body is about 307 bytes; id 1 gives "body 1 " followed by 300 'b' characters, so about
    // three rows fit on a page.
    all.push_back("body " + std::to_string(id) + " " + std::string(300, 'a' + id % 26));
    insert_text(id, all.back());
  }
  // Closing the connection first means every page is on disk before the file is overwritten.
  db_.reset();

  // Rows go into leaf pages in id order, so the file's last page holds the
  // newest rows; wreck its header.
  const auto size = fs::file_size(file());
  // A whole number of pages means size - 1024 is exactly where the last page starts.
  ASSERT_EQ(size % 1024, 0u);
  {
    std::fstream io(file(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(size - 1024));
    const std::string garbage(1024, '\xFF');
    io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(io.good());
  }

  const Bodies got = read();
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), all.size());
  // The read must return a non-empty strict prefix of the inserted bodies in id order: the rows
  // that came before the wrecked page.
  EXPECT_EQ(got, Bodies(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(got.size())));
}

// The tool defines its spool: a view is read like a table as long as it ends
// and yields text. One that never ends, or yields values or bodies beyond the
// bounds, is cut off with the bodies read before kept and the reason told.
struct BoundedCase {
  const char* name;
  const char* schema;  // over a table "stored" holding 'a', 'b', 'c' (ids 1 to 3)
  Bodies bodies;
  const char* outcome;
};

// The endless view's WHERE i < 0 never matches, so it runs until the 300 ms bound. Row 3's hex of
// a 600000-byte zeroblob is 1,200,000 characters, over 1,048,576. Three 400000-byte bodies would
// total 1,200,000 bytes, so only two are kept.
const BoundedCase kBounded[] = {
    {"ViewThatEndsIsRead",
     "CREATE VIEW messages AS SELECT id, body, delivered FROM stored",
     {"a", "b", "c"},
     "3 bodies read"},
    {"EndlessViewIsInterrupted",
     "CREATE VIEW messages AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
     "SELECT i AS id, 'x' AS body, 0 AS delivered FROM n WHERE i < 0",
     {},
     "0 bodies read; then interrupted after 300 ms"},
    {"ValueOverTheLengthLimit",
     "CREATE VIEW messages AS SELECT id, CASE id WHEN 3 THEN hex(zeroblob(600000)) ELSE body END "
     "AS body, delivered FROM stored",
     {"a", "b"},
     "2 bodies read; then a value over the length limit of 1 MiB"},
    {"BodiesOverTheReadLimit",
     "CREATE VIEW messages AS SELECT id, printf('%.*c', 400000, body) AS body, delivered FROM "
     "stored",
     {std::string(400000, 'a'), std::string(400000, 'b')},
     "2 bodies read; then bodies over the read limit of 1 MiB"},
};

class BoundedRead : public SpoolFixture, public ::testing::WithParamInterface<BoundedCase> {};

TEST_P(BoundedRead, StopsAtTheBoundsAndSaysWhy) {
  sqlite3* db = create_spool();
  // The original table is dropped, so each case's schema must define messages itself, here always
  // as a view over stored.
  exec(db,
       "DROP TABLE messages; CREATE TABLE stored (id INTEGER PRIMARY KEY, body, delivered);"
       "INSERT INTO stored VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 0);");
  exec(db, GetParam().schema);
  // Closing the setup connection means the read is not held up by a lock from this test.
  db_.reset();

  fixtures::SpoolReadBounds bounds;
  bounds.time = std::chrono::milliseconds(300);
  bounds.value_bytes = 1 << 20;
  bounds.total_bytes = 1 << 20;
  const fixtures::SpoolRead spool =
      fixtures::read_spool(base_.path(), base_.path(), kMailbox, bounds);
  EXPECT_EQ(spool.bodies, GetParam().bodies);
  EXPECT_EQ(spool.outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Spool, BoundedRead, ::testing::ValuesIn(kBounded),
                         [](const auto& info) { return std::string(info.param.name); });

// The case's cancellation ends a read at once, whether SQLite is working or
// waiting for a lock another process holds (which a plain busy timeout would
// sit out for its full 5 s, and the time bound for longer).
TEST_F(SpoolFixture, CancellationEndsAReadWorkingOrWaitingForALock) {
  sqlite3* db = create_spool();
  exec(db,
       "CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
       "SELECT i FROM n WHERE i < 0");
  db_.reset();
  int ends[2];
  // The read end goes to the read as cancel_fd, and one byte on the write end signals
  // cancellation. O_CLOEXEC keeps both ends out of any child process.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const posix::UniqueFd cancel_read(ends[0]);
  posix::UniqueFd cancel_write(ends[1]);
  fixtures::SpoolReadBounds bounds;
  // With a one-hour time bound, only the cancellation can end the read within the test.
  bounds.time = std::chrono::hours(1);
  bounds.cancel_fd = cancel_read.get();

  {
    auto working = open_db(file());
    exec(working.get(),
         "DROP TABLE messages; CREATE VIEW messages AS SELECT i AS id, 'x' AS body, 0 AS "
         "delivered FROM endless");
  }
  // The byte is written 200 ms in, while the read is working through the endless view; the ASSERT
  // returns only from this lambda.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::write(cancel_write.get(), "x", 1), 1);
  });
  EXPECT_EQ(fixtures::read_spool(base_.path(), base_.path(), kMailbox, bounds).outcome,
            "0 bodies read; then cancelled");
  canceller.join();

  // Still cancelled: a read waiting for the lock gives up at its first look.
  auto holder = open_db(file());
  // BEGIN EXCLUSIVE plus a write holds the lock on the file, so the next read has to wait. The
  // bare "cancelled" outcome, without a body count, shows it stopped before reading any rows.
  exec(holder.get(), "BEGIN EXCLUSIVE; CREATE TABLE taken (x)");
  EXPECT_EQ(fixtures::read_spool(base_.path(), base_.path(), kMailbox, bounds).outcome,
            "cancelled");
}

// Another connection holds the database under an exclusive lock for about a
// second and commits a row before letting go; the read waits and sees it.
TEST_F(SpoolFixture, WriteLockedSpoolIsWaitedForAndRead) {
  create_spool();
  insert_text(1, "before the lock");
  db_.reset();

  // The read may start only once the other thread holds the exclusive lock and has written row 2.
  std::latch locked(1);
  std::jthread holder([&] {
    auto db = open_db(file());
    exec(db.get(), "BEGIN EXCLUSIVE");
    exec(db.get(), "INSERT INTO messages VALUES (2, 'inside the lock', 0)");
    locked.count_down();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    exec(db.get(), "COMMIT");
  });
  locked.wait();

  // Seeing row 2 shows the read waited out the second-long lock until the commit, instead of
  // failing busy or reading before it.
  EXPECT_EQ(read(), (Bodies{"before the lock", "inside the lock"}));
}

struct PredicateCase {
  const char* body;
  bool commune;
  bool signoff;
};

class DropEventPredicates : public ::testing::TestWithParam<PredicateCase> {};

// Each predicate needs the exact substring type="file_drop" plus kind="commune" or kind="signoff",
// in any order. Single quotes, other case, spaces around = and unquoted values do not match, but
// kind= inside subkind= still does.
TEST_P(DropEventPredicates, MatchPlainCaseSensitiveSubstrings) {
  const auto& c = GetParam();
  EXPECT_EQ(fixtures::is_commune_drop_event(c.body), c.commune) << c.body;
  EXPECT_EQ(fixtures::is_signoff_drop_event(c.body), c.signoff) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DropEventPredicates,
    ::testing::Values(
        PredicateCase{R"(<event type="file_drop" kind="commune" agent="a"/>)", true, false},
        PredicateCase{R"(x kind="commune" y type="file_drop" z)", true, false},
        PredicateCase{R"(<event type="file_drop" kind="signoff"/>)", false, true},
        PredicateCase{R"(kind="signoff"type="file_drop")", false, true},
        PredicateCase{R"(type='file_drop' kind="commune" kind="signoff")", false, false},
        PredicateCase{R"(type="file_drop" kind='commune' kind='signoff')", false, false},
        PredicateCase{R"(TYPE="file_drop" kind="commune")", false, false},
        PredicateCase{R"(type="FILE_DROP" kind="signoff")", false, false},
        PredicateCase{R"(type="file_drop" KIND="commune")", false, false},
        PredicateCase{R"(type="file_drop")", false, false},
        PredicateCase{R"(kind="commune" kind="signoff")", false, false},
        PredicateCase{R"(type="file_drop" kind=commune)", false, false},
        PredicateCase{R"(type="file_drop" subkind="commune")", true, false},
        PredicateCase{R"(type="file_drop" kind="commune" kind="signoff")", true, true},
        PredicateCase{R"(type = "file_drop" kind = "commune")", false, false},
        PredicateCase{"", false, false}));

}  // namespace
