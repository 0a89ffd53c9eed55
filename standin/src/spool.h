// A mailbox's spool: the SQLite database `<store>/veskery/<mailbox>/spool.db`.
// WAL mode and a busy timeout let listeners and readers share it.
#pragma once

#include <string>
#include <string_view>

#include "sqlite/handles.h"

namespace vesk {

class Spool {
 public:
  // Opens the spool of `mailbox` under the store directory. With `create`, the
  // directories, the database and its table are made when missing; without,
  // a missing spool is a Failure.
  static Spool open(const std::string& store, std::string_view mailbox, bool create);

  // Adds one message; it is committed when this returns.
  void add(std::string_view body, bool delivered);

  bool has_undelivered();

  const std::string& path() const { return path_; }

 private:
  Spool(std::string path, sqlite::Connection db) : path_(std::move(path)), db_(std::move(db)) {}
  [[noreturn]] void fail(const std::string& what) const;
  void exec(const char* sql);
  long long query_int(const char* sql);
  sqlite::Statement prepare(const char* sql, const std::string& what);

  std::string path_;
  sqlite::Connection db_;
};

}  // namespace vesk
