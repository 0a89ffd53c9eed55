/*
 * Turns a Plan into real effects on disk and on the process: a SQLite spool, context files, FIFOs,
 * links, moves, removals and permission changes, then the standard streams, left-behind children,
 * a wait, and the exit code or a fatal signal. carry_out is the entry point. place_spool and
 * write_spool build the spool, either in the store or outside the sandbox behind a link; in the
 * outside case snapshot_spool copies it so a test can compare later. The SQLite and file helpers
 * throw std::runtime_error on failure, and the filesystem calls use their throwing overloads.
 */
#include "effects.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/system.h"
#include "report.h"
#include "sqlite/handles.h"
#include "test_support/files.h"
#include "utf8/path.h"

namespace faulty {

namespace fs = std::filesystem;

namespace {

// SQLITE_DONE also counts as success, so a finished sqlite3_step passes. Any other code,
// SQLITE_ROW included, throws with the connection's own message.
void check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK && code != SQLITE_DONE) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Binds parameter 2, the body, in the form the row asks for. SQLITE_TRANSIENT makes SQLite copy
// the bytes, so the row's string need not outlive the step. The integer case parses body with
// stoll, which throws on text that is not a number; for example "42" binds 42. The null case
// ignores body.
void bind_body(sqlite3* db, sqlite3_stmt* insert, const SpoolRow& row) {
  const int size = static_cast<int>(row.body.size());
  switch (row.type) {
    case SpoolRow::Type::text:
      check(db, sqlite3_bind_text(insert, 2, row.body.data(), size, SQLITE_TRANSIENT), "bind");
      break;
    case SpoolRow::Type::blob:
      check(db, sqlite3_bind_blob(insert, 2, row.body.data(), size, SQLITE_TRANSIENT), "bind");
      break;
    case SpoolRow::Type::null:
      check(db, sqlite3_bind_null(insert, 2), "bind");
      break;
    case SpoolRow::Type::integer:
      check(db, sqlite3_bind_int64(insert, 2, std::stoll(row.body)), "bind");
      break;
  }
}

// Creates spool.db in dir. With a view, the rows go into a table named stored and messages becomes
// a view over it; without one, messages is the table itself. CREATE TABLE has no IF NOT EXISTS, so
// a second call on the same dir throws.
void write_spool(const fs::path& dir, const std::vector<SpoolRow>& rows,
                 const std::optional<std::string>& view, bool keep_wal) {
  fs::create_directories(dir);
  const sqlite::Opened opened = sqlite::open(utf8::of_path(dir / "spool.db").c_str(),
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const sqlite::Connection& db = opened.db;
  check(db.get(), opened.code, "open spool");
  if (keep_wal) {
    // The rows stay in the log: only a later open and close would move them.
    check(db.get(), sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
          "journal mode");
    // Without this, closing the connection would checkpoint the log into spool.db. With it,
    // spool.db-wal is left on disk, and snapshot_spool copies that file.
    check(db.get(), sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
          "no checkpoint on close");
  }
  // The view's SQL selects from stored, so when a view is set the inserted rows must land there.
  const std::string table = view ? "stored" : "messages";
  check(
      db.get(),
      sqlite3_exec(
          db.get(),
          ("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, body, delivered INTEGER)").c_str(),
          nullptr, nullptr, nullptr),
      "create table");
  if (view) {
    check(db.get(),
          sqlite3_exec(db.get(), ("CREATE VIEW messages AS " + *view).c_str(), nullptr, nullptr,
                       nullptr),
          "create view");
  }
  const sqlite::Prepared prepared =
      sqlite::prepare(db.get(), "INSERT INTO " + table + " (id, body, delivered) VALUES (?, ?, ?)");
  check(db.get(), prepared.code, "prepare");
  const sqlite::Statement& insert = prepared.stmt;
  for (const SpoolRow& row : rows) {
    check(db.get(), sqlite3_bind_int64(insert.get(), 1, row.id), "bind");
    bind_body(db.get(), insert.get(), row);
    // A row without delivered binds NULL, as id 6 of scan_event_rows_unreadable does.
    check(db.get(),
          row.delivered ? sqlite3_bind_int(insert.get(), 3, *row.delivered)
                        : sqlite3_bind_null(insert.get(), 3),
          "bind");
    // The step, then a reset, lets the one prepared statement take each row in turn. Each row's
    // binds overwrite the previous row's values.
    check(db.get(), sqlite3_step(insert.get()), "insert");
    check(db.get(), sqlite3_reset(insert.get()), "reset");
  }
}

// Creates the parent directories first, then turns a false return into an exception naming the
// file and errno's text.
void write_whole(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  if (!test_support::write_whole_file(file, bytes)) {
    throw std::runtime_error("write " + utf8::of_path(file) + ": " + std::strerror(errno));
  }
}

}  // namespace

// Copies of the outside database and its log as the tool left them, beside
// the directory, so that a test can tell whether anyone changed them since.
void snapshot_spool(const fs::path& dir) {
  // For example, dir .../outside-spool gives .../outside-spool-as-left, the sibling that
  // OutsideSpool reads back.
  fs::path copies = dir;
  copies += "-as-left";
  fs::create_directories(copies);
  for (const char* name : {"spool.db", "spool.db-wal"}) {
    // copy_file throws if either file is missing, so this only works after a write_spool that kept
    // its log.
    fs::copy_file(dir / name, copies / name, fs::copy_options::overwrite_existing);
  }
}

// The spool where the plan puts it: in the store, or outside the sandbox
// behind a link at the database file or at the mailbox directory.
void place_spool(const Plan& plan) {
  // This dereferences spool_mailbox; carry_out only calls here when it is set.
  const fs::path mailbox_dir = plan.store / "veskery" / *plan.spool_mailbox;
  switch (plan.spool_link) {
    case Plan::SpoolLink::none:
      write_spool(mailbox_dir, plan.spool_rows, plan.spool_view, false);
      return;
    case Plan::SpoolLink::database:
      write_spool(plan.spool_outside, plan.spool_rows, plan.spool_view, true);
      snapshot_spool(plan.spool_outside);
      // Only the database file is a link here; the mailbox directory itself is a real one in the
      // store.
      fs::create_directories(mailbox_dir);
      fs::create_symlink(plan.spool_outside / "spool.db", mailbox_dir / "spool.db");
      return;
    case Plan::SpoolLink::mailbox:
      write_spool(plan.spool_outside, plan.spool_rows, plan.spool_view, true);
      snapshot_spool(plan.spool_outside);
      // The whole mailbox directory is the link, so only its parent is created. If mailbox_dir
      // already existed, creating the link would fail.
      fs::create_directories(mailbox_dir.parent_path());
      fs::create_directory_symlink(plan.spool_outside, mailbox_dir);
      return;
  }
}

int carry_out(const Plan& plan) {
  // Written before anything else, because a context link may point at this file
  // (download_context_links_outside).
  if (plan.outside_file) write_whole(plan.outside_file->first, plan.outside_file->second);
  if (plan.spool_mailbox) place_spool(plan);
  // A link wins over a FIFO when both are set. A directory is made only when neither is set, and
  // text is written only when none of the three is set.
  if (plan.context_as_fifo || plan.context_link) {
    fs::create_directories(plan.context_path.parent_path());
    if (plan.context_link) {
      fs::create_symlink(*plan.context_link, plan.context_path);
    } else {
      platform::make_fifo(plan.context_path);
    }
  } else if (plan.context_as_directory) {
    fs::create_directories(plan.context_path);
  } else if (plan.context) {
    write_whole(plan.context_path, *plan.context);
  }
  // Moves and removals come after the context is in place. fs::remove returns false rather than
  // throwing when the drop is already gone.
  for (const auto& [from, to] : plan.moves) fs::rename(from, to);
  for (const fs::path& drop : plan.removals) fs::remove(drop);
  // The store's parent is the home: store home/.qel gives home/work/.claude, the directory
  // Seen::drop uses. This comes after the removals, which need to search that directory.
  if (plan.claude_unsearchable)
    fs::permissions(plan.store.parent_path() / "work" / ".claude", fs::perms::none);
  for (const auto& [file, bytes] : plan.planted_files) write_whole(file, bytes);

  platform::write_standard_error(plan.err);
  // setvbuf must come before any output on stdout. The buffer is static so that it stays valid
  // until exit flushes it.
  if (plan.out_unflushed) {
    // Full buffering and no flush: the text stays in this process until exit.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::fwrite(plan.out.data(), 1, plan.out.size(), stdout);
  } else {
    platform::write_standard_output(plan.out);
  }
  if (plan.grandchild) record_grandchild(platform::leave_grandchild(plan.grandchild_own_session));
  if (plan.daemon_writes_home_after.count() > 0) {
    record_grandchild(platform::leave_daemon_writing_home(plan.daemon_writes_home_after));
  }
  if (plan.daemon_without_environment) {
    record_grandchild(platform::leave_daemon_without_environment(*plan.daemon_without_environment));
  }
  // The linger comes after every child is left, so the tool stays alive alongside them. When
  // end_by_signal ends the process, the return below is never reached.
  platform::sleep_for(plan.linger);
  if (plan.end_signal != 0) platform::end_by_signal(plan.end_signal);
  return plan.exit_code;
}

}  // namespace faulty
