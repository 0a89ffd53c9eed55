#include "sandbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "posix/eintr.h"

namespace fs = std::filesystem;

namespace standin_test {
namespace {

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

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
  if (!exists(path)) return rows;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT body, delivered FROM messages ORDER BY id", -1, &raw,
                         nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot read ") + path + ": " + sqlite3_errmsg(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  int step;
  while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
    rows.push_back(
        {reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)), sqlite3_column_int(raw, 1)});
  }
  if (step != SQLITE_DONE) throw std::runtime_error("cannot step " + path);
  return rows;
}

void write_file(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = posix::retry_eintr(
        [&] { return ::write(fd, content.data() + done, content.size() - done); });
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail("cannot write " + path, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) fail("cannot close " + path);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = posix::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      if (n < 0) fail("cannot read " + path, error);
      return content;
    }
    content.append(buf, static_cast<size_t>(n));
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(dir, missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace standin_test

namespace standin_test {

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

void set_mtime(const std::string& path, long seconds, long millis) {
  const timespec times[2] = {{seconds, millis * 1000000L}, {seconds, millis * 1000000L}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("utimensat " + path);
  }
}

bool wait_gone(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace standin_test
