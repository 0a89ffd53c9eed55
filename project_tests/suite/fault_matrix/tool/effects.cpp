#include "effects.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "posix/eintr.h"
#include "posix/io.h"
#include "report.h"
#include "sqlite/handles.h"
#include "test_support/files.h"

namespace faulty {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK && code != SQLITE_DONE) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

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

void write_spool(const fs::path& dir, const std::vector<SpoolRow>& rows,
                 const std::optional<std::string>& view, bool keep_wal) {
  fs::create_directories(dir);
  const sqlite::Opened opened =
      sqlite::open((dir / "spool.db").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const sqlite::Connection& db = opened.db;
  check(db.get(), opened.code, "open spool");
  if (keep_wal) {
    // The rows stay in the log: only a later open and close would move them.
    check(db.get(), sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
          "journal mode");
    check(db.get(), sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
          "no checkpoint on close");
  }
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
    check(db.get(),
          row.delivered ? sqlite3_bind_int(insert.get(), 3, *row.delivered)
                        : sqlite3_bind_null(insert.get(), 3),
          "bind");
    check(db.get(), sqlite3_step(insert.get()), "insert");
    check(db.get(), sqlite3_reset(insert.get()), "reset");
  }
}

void write_whole(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  if (!test_support::write_whole_file(file, bytes)) die("write " + file.string());
}

void write_all(int fd, std::string_view bytes) {
  if (const int error = posix::write_all(fd, bytes)) {
    errno = error;
    die("write");
  }
}

void sleep_for(std::chrono::milliseconds span) {
  timespec left{static_cast<time_t>(span.count() / 1000),
                static_cast<long>(span.count() % 1000) * 1000000L};
  // nanosleep leaves the time still to sleep in left, so a retry resumes.
  posix::retry_eintr([&] { return ::nanosleep(&left, &left); });
}

// A process in the tool's group (or a session of its own) that keeps the
// output pipes open for a minute after the tool has gone.
void leave_grandchild(bool own_session) {
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (own_session) ::setsid();
    sleep_for(std::chrono::seconds(60));
    ::_exit(0);
  }
  record_grandchild(pid);
}

// A daemon that outlives the tool: a session of its own, no pipes, and a
// write into $HOME (re-creating the sandbox root) after `delay`.
void leave_daemon_writing_home(std::chrono::milliseconds delay) {
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    sleep_for(delay);
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
      std::error_code ignored;
      fs::create_directories(fs::path(home) / "written-by-a-daemon", ignored);
    }
    ::_exit(0);
  }
  record_grandchild(pid);
}

// `setsid env -i sh -c SCRIPT`: a daemon that leaves
// the tool's group and session and sheds every variable, HOME among them.
// Recorded once it has exec'd, so that nothing of the tool's is left in it.
void leave_daemon_without_environment(const std::string& script) {
  int exec_done[2];
  if (::pipe2(exec_done, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(exec_done[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    const char* const envp[] = {nullptr};
    ::execve("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char byte = 0;
  // End of file once the exec closed the write end (or the child died).
  posix::retry_eintr([&] { return ::read(exec_done[0], &byte, 1); });
  ::close(exec_done[0]);
  record_grandchild(pid);
}

}  // namespace

// Copies of the outside database and its log as the tool left them, beside
// the directory, so that a test can tell whether anyone changed them since.
void snapshot_spool(const fs::path& dir) {
  const fs::path copies = dir.string() + "-as-left";
  fs::create_directories(copies);
  for (const char* name : {"spool.db", "spool.db-wal"}) {
    fs::copy_file(dir / name, copies / name, fs::copy_options::overwrite_existing);
  }
}

// The spool where the plan puts it: in the store, or outside the sandbox
// behind a link at the database file or at the mailbox directory.
void place_spool(const Plan& plan) {
  const fs::path mailbox_dir = plan.store / "veskery" / *plan.spool_mailbox;
  switch (plan.spool_link) {
    case Plan::SpoolLink::none:
      write_spool(mailbox_dir, plan.spool_rows, plan.spool_view, false);
      return;
    case Plan::SpoolLink::database:
      write_spool(plan.spool_outside, plan.spool_rows, plan.spool_view, true);
      snapshot_spool(plan.spool_outside);
      fs::create_directories(mailbox_dir);
      fs::create_symlink(plan.spool_outside / "spool.db", mailbox_dir / "spool.db");
      return;
    case Plan::SpoolLink::mailbox:
      write_spool(plan.spool_outside, plan.spool_rows, plan.spool_view, true);
      snapshot_spool(plan.spool_outside);
      fs::create_directories(mailbox_dir.parent_path());
      fs::create_directory_symlink(plan.spool_outside, mailbox_dir);
      return;
  }
}

int carry_out(const Plan& plan) {
  if (plan.outside_file) write_whole(plan.outside_file->first, plan.outside_file->second);
  if (plan.spool_mailbox) place_spool(plan);
  if (plan.context_as_fifo || plan.context_link) {
    fs::create_directories(plan.context_path.parent_path());
    if (plan.context_link) {
      fs::create_symlink(*plan.context_link, plan.context_path);
    } else if (::mkfifo(plan.context_path.c_str(), 0600) != 0) {
      die("mkfifo " + plan.context_path.string());
    }
  } else if (plan.context_as_directory) {
    fs::create_directories(plan.context_path);
  } else if (plan.context) {
    write_whole(plan.context_path, *plan.context);
  }
  for (const auto& [from, to] : plan.moves) fs::rename(from, to);
  for (const fs::path& drop : plan.removals) fs::remove(drop);
  if (plan.claude_unsearchable)
    fs::permissions(plan.store.parent_path() / "work" / ".claude", fs::perms::none);
  for (const auto& [file, bytes] : plan.planted_files) write_whole(file, bytes);

  write_all(STDERR_FILENO, plan.err);
  if (plan.out_unflushed) {
    // Full buffering and no flush: the text stays in this process until exit.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::fwrite(plan.out.data(), 1, plan.out.size(), stdout);
  } else {
    write_all(STDOUT_FILENO, plan.out);
  }
  if (plan.grandchild) leave_grandchild(plan.grandchild_own_session);
  if (plan.daemon_writes_home_after.count() > 0) {
    leave_daemon_writing_home(plan.daemon_writes_home_after);
  }
  if (plan.daemon_without_environment) {
    leave_daemon_without_environment(*plan.daemon_without_environment);
  }
  sleep_for(plan.linger);
  if (plan.end_signal != 0) {
    std::signal(plan.end_signal, SIG_DFL);
    std::raise(plan.end_signal);
  }
  return plan.exit_code;
}

}  // namespace faulty
