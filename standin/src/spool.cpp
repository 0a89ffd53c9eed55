#include "spool.h"

#include "dirs.h"
#include "failure.h"
#include "platform/process.h"

namespace vesk {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// SQLite keeps the journal beside the database under the database's name plus
// this suffix, so the suffix counts against its path limit too.
constexpr std::string_view kJournalSuffix = "-journal";

// The longest database path, as an absolute path, that SQLite opens.
size_t longest_database_path() {
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  const size_t limit = vfs != nullptr ? static_cast<size_t>(vfs->mxPathname) : 0;
  return limit > kJournalSuffix.size() ? limit - kJournalSuffix.size() : 0;
}

// Why the database at `path` did not open: SQLite's own text is only "unable to
// open database file", so say what lies behind it.
std::string open_problem(const std::string& path, sqlite3* db) {
  const size_t length = platform::absolute_path_length(path);
  const size_t limit = longest_database_path();
  if (length > limit) {
    return "the path is " + std::to_string(length) + " bytes long, over SQLite's limit of " +
           std::to_string(limit) + " bytes for a database path; use a shorter store directory";
  }
  if (db == nullptr) return "out of memory";
  std::string problem = sqlite3_errmsg(db);
  if (const int error = sqlite3_system_errno(db); error != 0) {
    problem.append(" (").append(platform::system_error_text(error)).append(")");
  }
  return problem;
}

}  // namespace

Spool Spool::open(const std::string& store, std::string_view mailbox, bool create) {
  const std::string dir = store + "/veskery/" + std::string(mailbox);
  const std::string path = dir + "/spool.db";
  if (create) make_dirs(dir);
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  sqlite::Opened opened = sqlite::open(path.c_str(), flags);
  if (!opened.ok()) {
    if (!create && opened.code == SQLITE_CANTOPEN &&
        platform::absolute_path_length(path) <= longest_database_path()) {
      throw Failure("no spool at " + path + "; set it up with --setup");
    }
    throw Failure("cannot open spool " + path + ": " + open_problem(path, opened.db.get()));
  }
  Spool spool(path, std::move(opened.db));
  sqlite3* const raw = spool.db_.get();
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) spool.fail("cannot set busy timeout");
  // A new, empty database has nothing for a rollback journal to protect, so
  // it goes to WAL without one: that saves the journal's syncs on every setup.
  if (create && spool.query_int("PRAGMA page_count") == 0) spool.exec("PRAGMA journal_mode=MEMORY");
  spool.exec("PRAGMA journal_mode=WAL");
  // A drop file is removed once its row is committed, so the commit must be on disk.
  spool.exec("PRAGMA synchronous=FULL");
  // The write lock first: a run that read the schema before another run made
  // the table could not upgrade to writing and would fail at once, not wait.
  spool.exec("BEGIN IMMEDIATE");
  spool.exec(
      "CREATE TABLE IF NOT EXISTS messages ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " body TEXT NOT NULL,"
      " delivered INTEGER NOT NULL DEFAULT 0,"
      " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))");
  spool.exec("COMMIT");
  return spool;
}

void Spool::fail(const std::string& what) const {
  throw Failure(what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

void Spool::exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("spool " + path_);
  }
}

sqlite::Statement Spool::prepare(const char* sql, const std::string& what) {
  sqlite::Prepared prepared = sqlite::prepare(db_.get(), sql);
  if (!prepared.ok()) fail(what);
  return std::move(prepared.stmt);
}

void Spool::add(std::string_view body, bool delivered) {
  const std::string what = "cannot write spool " + path_;
  const sqlite::Statement stmt =
      prepare("INSERT INTO messages (body, delivered) VALUES (?1, ?2)", what);
  if (sqlite3_bind_text64(stmt.get(), 1, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
          SQLITE_OK ||
      sqlite3_bind_int(stmt.get(), 2, delivered ? 1 : 0) != SQLITE_OK ||
      sqlite3_step(stmt.get()) != SQLITE_DONE) {
    fail(what);
  }
}

long long Spool::query_int(const char* sql) {
  const std::string what = "cannot read spool " + path_;
  const sqlite::Statement stmt = prepare(sql, what);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) fail(what);
  return sqlite3_column_int64(stmt.get(), 0);
}

bool Spool::has_undelivered() {
  return query_int("SELECT EXISTS (SELECT 1 FROM messages WHERE delivered = 0)") != 0;
}

}  // namespace vesk
