#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

// One owner per SQLite handle, so that every early return releases what was
// opened. Closing and finalizing report errors nobody can act on: code that is
// done with a handle can only let it go.
namespace sqlite {

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

struct Finalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using Connection = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// A connection and the code opening gave. sqlite3_open_v2 may hand back a
// handle even when it fails: it is kept, so that its message can be read, and
// closed with the rest.
struct Opened {
  Connection db;
  int code = SQLITE_OK;
  bool ok() const noexcept { return code == SQLITE_OK; }
};

// utf8_path as sqlite3_open_v2 takes it, with the default VFS.
inline Opened open(const char* utf8_path, int flags) noexcept {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(utf8_path, &raw, flags, nullptr);
  return {Connection(raw), code};
}

// A prepared statement and the code preparing gave (no statement on failure,
// nor for text that holds none).
struct Prepared {
  Statement stmt;
  int code = SQLITE_OK;
  bool ok() const noexcept { return code == SQLITE_OK; }
};

inline Prepared prepare(sqlite3* db, std::string_view sql, unsigned flags = 0) noexcept {
  sqlite3_stmt* raw = nullptr;
  const int code =
      sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr);
  return {Statement(raw), code};
}

}  // namespace sqlite
