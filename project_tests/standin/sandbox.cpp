/*
 * Builds each test's throw-away home and the helpers that inspect it: the constructor creates only
 * work/.claude, spool_rows reads an agent's SQLite spool, and free functions write, read, list,
 * timestamp and wait on files. Failing system calls throw runtime_error with the strerror text.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sqlite/handles.h"
#include "test_support/files.h"

namespace fs = std::filesystem;

namespace standin_test {
namespace {

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

// home_ is declared first, so it exists before root is taken from its path and the other paths are
// built from root.
Sandbox::Sandbox()
    : root(home_.path().string()),
      work(root + "/work"),
      claude(work + "/.claude"),
      store(root + "/.qel") {
  fs::create_directories(claude);
}

std::vector<SpoolRow> Sandbox::spool_rows(const std::string& agent) const {
  std::vector<SpoolRow> rows;
  const std::string path = spool_path(agent);
  // A missing spool gives an empty list rather than an error, and opening it never creates one.
  if (!exists(path)) return rows;
  const sqlite::Opened opened = sqlite::open(path.c_str(), SQLITE_OPEN_READWRITE);
  if (!opened.ok()) throw std::runtime_error("cannot open " + path);
  sqlite3* const db = opened.db.get();
  // Waits up to 5000 ms on a locked database, since a listener may be writing the spool during the
  // read.
  sqlite3_busy_timeout(db, 5000);
  const sqlite::Prepared read =
      sqlite::prepare(db, "SELECT body, delivered FROM messages ORDER BY id");
  if (!read.ok()) {
    throw std::runtime_error(std::string("cannot read ") + path + ": " + sqlite3_errmsg(db));
  }
  sqlite3_stmt* const stmt = read.stmt.get();
  int step;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.push_back(
        {reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1)});
  }
  // Any result other than SQLITE_DONE after the rows, such as a busy or error code, throws.
  if (step != SQLITE_DONE) throw std::runtime_error("cannot step " + path);
  return rows;
}

void write_file(const std::string& path, const std::string& content) {
  if (!test_support::write_whole_file(path, content)) fail("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::optional<std::string> content = test_support::read_whole_file(path);
  if (!content) fail("cannot read " + path);
  return std::move(*content);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code missing;
  // The error_code overload leaves the loop empty when dir is missing instead of throwing.
  for (const auto& entry : fs::directory_iterator(dir, missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

void set_mtime(const std::string& path, long seconds, long millis) {
  // Both access and modification times are set; millis 789 becomes 789000000 ns.
  const timespec times[2] = {{seconds, millis * 1000000L}, {seconds, millis * 1000000L}};
  // AT_SYMLINK_NOFOLLOW sets a symbolic link's own time instead of its target's.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("utimensat " + path);
  }
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 2 ms until done holds or kPatience has passed since the call.
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool wait_gone(const std::string& path) {
  return wait_until([&] { return !exists(path); });
}

}  // namespace standin_test
