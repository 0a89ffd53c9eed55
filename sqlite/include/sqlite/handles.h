#pragma once

#include <sqlite3.h>

#include <memory>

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

}  // namespace sqlite
