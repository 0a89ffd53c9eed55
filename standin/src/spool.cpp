#include "spool.h"

#include "sys.h"

namespace vesk {
namespace {

constexpr int kBusyTimeoutMs = 5000;

struct Finalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

}  // namespace

Spool Spool::open(const std::string& store, std::string_view mailbox, bool create) {
  const std::string dir = store + "/veskery/" + std::string(mailbox);
  const std::string path = dir + "/spool.db";
  if (create) make_dirs(dir);
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Spool spool(path, raw);
  if (rc != SQLITE_OK) {
    if (!create && rc == SQLITE_CANTOPEN) {
      throw Failure("no spool at " + path + "; set it up with --setup");
    }
    spool.fail("cannot open spool " + path);
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) spool.fail("cannot set busy timeout");
  // A new, empty database has nothing for a rollback journal to protect, so
  // it goes to WAL without one: that saves the journal's syncs on every setup.
  if (create && spool.query_int("PRAGMA page_count") == 0) spool.exec("PRAGMA journal_mode=MEMORY");
  spool.exec("PRAGMA journal_mode=WAL");
  // A drop file is removed once its row is committed, so the commit must be on disk.
  spool.exec("PRAGMA synchronous=FULL");
  spool.exec(
      "CREATE TABLE IF NOT EXISTS messages ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " body TEXT NOT NULL,"
      " delivered INTEGER NOT NULL DEFAULT 0,"
      " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))");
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

void Spool::add(std::string_view body, bool delivered) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), "INSERT INTO messages (body, delivered) VALUES (?1, ?2)", -1,
                         &raw, nullptr) != SQLITE_OK) {
    fail("cannot write spool " + path_);
  }
  Statement stmt(raw);
  if (sqlite3_bind_text64(raw, 1, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
          SQLITE_OK ||
      sqlite3_bind_int(raw, 2, delivered ? 1 : 0) != SQLITE_OK ||
      sqlite3_step(raw) != SQLITE_DONE) {
    fail("cannot write spool " + path_);
  }
}

long long Spool::query_int(const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    fail("cannot read spool " + path_);
  }
  Statement stmt(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) fail("cannot read spool " + path_);
  return sqlite3_column_int64(raw, 0);
}

bool Spool::has_undelivered() {
  return query_int("SELECT EXISTS (SELECT 1 FROM messages WHERE delivered = 0)") != 0;
}

}  // namespace vesk
