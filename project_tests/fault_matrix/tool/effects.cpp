#include "effects.h"

#include <fcntl.h>
#include <sqlite3.h>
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

#include "harness/file_io.h"
#include "posix/eintr.h"
#include "report.h"

namespace faulty {

namespace fs = std::filesystem;

namespace {

// Reads errno while building the message, so it must be called straight after the failing call,
// before anything else can change errno.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Deleters that let unique_ptr close the database and finalize the statement on every exit,
// including when check throws part way through the insert loop.
struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// SQLITE_DONE passes because sqlite3_step on an INSERT ends with it. Any other code, SQLITE_ROW
// included, throws with the connection's last error text.
void check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK && code != SQLITE_DONE) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// SQLITE_TRANSIENT makes SQLite copy text and blob bodies. For integer rows the body is parsed by
// std::stoll, so "42" binds 42, while text that is not a number throws std::invalid_argument.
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

void write_spool(const fs::path& store, const std::string& mailbox,
                 const std::vector<SpoolRow>& rows) {
  const fs::path dir = store / "veskery" / mailbox;
  fs::create_directories(dir);
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2((dir / "spool.db").c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Wrapped before the open result is checked: SQLite can return a handle even when opening fails,
  // check needs it for the error text, and the wrapper still closes it.
  const std::unique_ptr<sqlite3, DbCloser> db(raw);
  check(db.get(), opened, "open spool");
  // There is no IF NOT EXISTS, so a spool.db that already has a messages table makes this throw.
  check(db.get(),
        sqlite3_exec(db.get(),
                     "CREATE TABLE messages (id INTEGER PRIMARY KEY, body, delivered INTEGER)",
                     nullptr, nullptr, nullptr),
        "create table");
  sqlite3_stmt* raw_insert = nullptr;
  check(db.get(),
        sqlite3_prepare_v2(db.get(), "INSERT INTO messages (id, body, delivered) VALUES (?, ?, ?)",
                           -1, &raw_insert, nullptr),
        "prepare");
  const std::unique_ptr<sqlite3_stmt, StatementFinalizer> insert(raw_insert);
  // One prepared statement serves every row. Each pass binds all three parameters, steps, then
  // resets so the next row can bind. A delivered value that is absent binds NULL, and an empty
  // list leaves just the table.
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
  if (!fault_harness::write_whole_file(file, bytes)) die("write " + file.string());
}

// write may take only part of the bytes. The loop drops what was written and sends the rest, and
// EINTR is retried rather than treated as a failure.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        posix::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) die("write");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void sleep_for(std::chrono::milliseconds span) {
  // Splits the span into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(span.count() / 1000),
                static_cast<long>(span.count() % 1000) * 1000000L};
  // nanosleep leaves the time still to sleep in left, so a retry resumes.
  posix::retry_eintr([&] { return ::nanosleep(&left, &left); });
}

// A process in the tool's group (or a session of its own) that keeps the
// output pipes open for a minute after the tool has gone.
void leave_grandchild(bool own_session) {
  // The child leaves by _exit, so it does not flush a stdio buffer copied from the parent, which
  // would print unflushed output twice.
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
    // Standard input, output and error go to /dev/null, so the daemon does not keep the tool's
    // pipes open.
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

}  // namespace

int carry_out(const Plan& plan) {
  if (plan.spool_mailbox) {
    write_spool(plan.store, *plan.spool_mailbox, plan.spool_rows);
  }
  // A requested directory takes precedence: the context text is written only when no directory is
  // asked for.
  if (plan.context_as_directory) {
    fs::create_directories(plan.context_path);
  } else if (plan.context) {
    write_whole(plan.context_path, *plan.context);
  }
  // Moves run before removals, each in list order. fs::rename throws on failure, while fs::remove
  // returns false, without throwing, for a path that is already gone.
  for (const auto& [from, to] : plan.moves) fs::rename(from, to);
  for (const fs::path& drop : plan.removals) fs::remove(drop);

  write_all(STDERR_FILENO, plan.err);
  if (plan.out_unflushed) {
    // Full buffering and no flush: the text stays in this process until exit.
    static char buffer[1 << 16];
    // setvbuf has to come before any other use of stdout. The static buffer outlives this call
    // because the stream keeps using it until exit.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::fwrite(plan.out.data(), 1, plan.out.size(), stdout);
  } else {
    write_all(STDOUT_FILENO, plan.out);
  }
  // Processes are forked only after the text has been written, so the pipes they inherit already
  // hold it.
  if (plan.grandchild) leave_grandchild(plan.grandchild_own_session);
  if (plan.daemon_writes_home_after.count() > 0) {
    leave_daemon_writing_home(plan.daemon_writes_home_after);
  }
  sleep_for(plan.linger);
  if (plan.end_signal != 0) {
    // Restores the default action so that no installed handler catches the raised signal. If that
    // default ends the process, the buffered stdout text above is never flushed and the return is
    // not reached.
    std::signal(plan.end_signal, SIG_DFL);
    std::raise(plan.end_signal);
  }
  return plan.exit_code;
}

}  // namespace faulty
