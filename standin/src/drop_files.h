// Drop files: `<agent>-<kind>.md` directly inside `.claude` of the working
// directory, which must be a real directory there (never a symbolic link).
// A drop is taken in three steps so that it is never lost:
//   take     checks it (regular file, at most 1 MiB, UTF-8 text, no writer has
//            it open), moves it aside to a claim name and reads it, holding a
//            lock and a read lease on it;
//   consume  removes it, once what records it is committed or durable;
//   give_back puts it back at its name when recording failed.
// The read lease is granted only while no process has the file open for
// writing, and a writer that opens it later waits in open() until the lease
// goes, so the text taken is the whole of what its writer wrote. The claim name
// keeps a drop that a writer re-creates meanwhile from being removed with the
// old one, and the lock keeps two runs from recording one drop twice. A claim
// left by a run that died is taken up first by the next run; if that run had
// already recorded it, it is recorded a second time (never lost).
// On Windows the drop is opened with a share mode that lets no writer in: a
// writer that still has it open makes the open fail (being written, later),
// and a writer that comes later cannot open it until the run lets it go. A
// byte-range lock beyond the end of the file stands in for the flock.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent.h"
#include "platform_handle.h"

namespace vesk {

inline constexpr long kMaxDropBytes = 1L << 20;

struct Drop {
  DropKind kind;
  std::string text;
  timespec written;           // the drop file's modification time
  std::string name;           // `<agent>-<kind>.md`
  std::string claim;          // where it lies while it is being recorded
  platform::FileHandle lock;  // the open drop: its lock and its read lease
};

class DropDir {
 public:
  static constexpr const char* kPath = ".claude";

  // Opens `.claude` under the working directory. When it is missing: creates it
  // if `create`, otherwise returns nothing. A `.claude` that is a symbolic link
  // is a Failure: drops are taken only from inside the working directory.
  static std::optional<DropDir> open(bool create);

  // Takes the agent's next pending drop of this kind: a claim left by an
  // interrupted run first, then the drop at its name. Nothing when there is
  // none, when another run is recording this kind, or when a writer still has
  // the drop open; the last sets `*being_written`. Entries refused by the
  // checks are reported on standard error and left where they are.
  std::optional<Drop> take(std::string_view agent, DropKind kind, bool* being_written = nullptr);

  // Records the drop with `record`, which must leave it committed or durable,
  // then consumes it; when `record` throws, the drop is given back.
  template <class Record>
  void record(Drop& drop, Record&& record) {
    try {
      record();
    } catch (...) {
      give_back(drop);
      throw;
    }
    consume(drop);
  }

  // The drop is recorded: remove it. A writer that opened it meanwhile (and
  // waits for the lease) gets it back at its name, as a new drop.
  void consume(Drop& drop);

  // Recording failed: put the drop back at its name (or, if a new drop took the
  // name meanwhile, leave it at its claim for the next run). Never throws.
  void give_back(Drop& drop) noexcept;

  // Whether a change to this directory entry can make one of the agent's drops
  // takeable: a drop file itself, or a claim (another run finishing with a
  // claim frees the way for the next drop of its kind).
  static bool concerns(std::string_view agent, std::string_view name);

 private:
  explicit DropDir(platform::FileHandle fd) : fd_(std::move(fd)) {}
  std::optional<Drop> take_once(std::string_view agent, DropKind kind, bool& retry,
                                bool& being_written);

  platform::FileHandle fd_;
};

std::string drop_name(std::string_view agent, DropKind kind);

// `.<agent>-<kind>.md.vesk-claim`: where a drop lies while it is recorded.
std::string claim_name(std::string_view agent, DropKind kind);

}  // namespace vesk
