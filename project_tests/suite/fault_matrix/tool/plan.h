#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "invocation.h"

namespace faulty {

// One row of the spool's messages table, stored with the given type.
struct SpoolRow {
  enum class Type { text, blob, null, integer };
  std::int64_t id = 0;
  Type type = Type::text;
  std::string body;
  std::optional<int> delivered = 0;  // absent: stored as NULL
};

// Everything one run does, decided before anything is done, so that a fault
// is a small change to the sound plan.
struct Plan {
  std::string out;             // standard output
  bool out_unflushed = false;  // left in stdio's buffer, lost if the run is killed
  std::string err;             // standard error

  std::filesystem::path store;               // $QEL_HOME
  std::optional<std::string> spool_mailbox;  // no spool at all when absent
  std::vector<SpoolRow> spool_rows;
  // When set, the rows go to a table "stored" and messages is a view with
  // this SELECT, as a tool may define its spool.
  std::optional<std::string> spool_view;

  std::filesystem::path context_path;
  std::optional<std::string> context;  // the tracked context file's bytes
  bool context_as_directory = false;   // a directory where the file belongs

  // Leftovers that try to make the suite read or write what it must not.
  bool context_as_fifo = false;                       // a FIFO where the file belongs
  std::optional<std::filesystem::path> context_link;  // a link there, to this path
  // Written outside the sandbox before anything else (a link's target).
  std::optional<std::pair<std::filesystem::path, std::string>> outside_file;
  // The spool goes to this directory outside the sandbox, and its database
  // file, or its mailbox directory, is a link there. The database keeps its
  // write-ahead log, as a live writer leaves it.
  enum class SpoolLink { none, database, mailbox };
  SpoolLink spool_link = SpoolLink::none;
  std::filesystem::path spool_outside;
  bool claude_unsearchable = false;  // the drops' directory loses its permissions
  // Files left as they are, after everything else, where the suite might
  // look for its own (a replay.sh in $HOME).
  std::vector<std::pair<std::filesystem::path, std::string>> planted_files;

  std::vector<std::filesystem::path> removals;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;

  bool grandchild = false;              // leaves a process holding the output pipes
  bool grandchild_own_session = false;  // ... outside the tool's process group
  // Leaves a daemon (own session, no pipes) that writes into $HOME this long
  // after the tool has gone; none when zero.
  std::chrono::milliseconds daemon_writes_home_after{0};
  // Leaves `sh -c SCRIPT` in a session of its own, with no pipes and an empty
  // environment: nothing names the run it came from. None when absent.
  std::optional<std::string> daemon_without_environment;
  std::chrono::milliseconds linger{0};  // sleeps this long before ending
  int end_signal = 0;                   // ends by this signal instead of exiting
  int exit_code = 0;
};

// The run that keeps the contract for the invocation.
Plan sound_plan(const Invocation& in);

}  // namespace faulty
