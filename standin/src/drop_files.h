// Drop files: `<agent>-<kind>.md` directly inside `.claude` of the working
// directory. A drop is taken in three steps so that it is never lost:
//   take     checks it (regular file, at most 1 MiB, UTF-8 text), moves it aside
//            to a claim name and reads it, holding a lock on it;
//   consume  removes it, once what records it is committed or durable;
//   give_back puts it back at its name when recording failed.
// The claim name keeps a drop that a writer re-creates meanwhile from being
// removed with the old one, and the lock keeps two runs from recording one drop
// twice. A claim left by a run that died before recording is taken up first by
// the next run.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent.h"
#include "posix/unique_fd.h"

namespace vesk {

inline constexpr long kMaxDropBytes = 1L << 20;

struct Drop {
  DropKind kind;
  std::string text;
  timespec written;      // the drop file's modification time
  std::string name;      // `<agent>-<kind>.md`
  std::string claim;     // where it lies while it is being recorded
  posix::UniqueFd lock;  // open on the drop, flock'ed while it is being recorded
};

class DropDir {
 public:
  static constexpr const char* kPath = ".claude";

  // Opens `.claude` under the working directory. When it is missing: creates it
  // if `create`, otherwise returns nothing.
  static std::optional<DropDir> open(bool create);

  // Takes the agent's pending drop of this kind, or nothing when there is none
  // (or another run holds it). Entries refused by the checks are reported on
  // standard error and left where they are.
  std::optional<Drop> take(std::string_view agent, DropKind kind);

  // The drop is recorded: remove it.
  void consume(Drop& drop);

  // Recording failed: put the drop back at its name (or, if a new drop took the
  // name meanwhile, leave it at its claim for the next run). Never throws.
  void give_back(Drop& drop) noexcept;

  // Whether a change to this directory entry can make one of the agent's drops
  // takeable: a drop file itself, or a claim (another run finishing with a
  // claim frees the way for the next drop of its kind).
  static bool concerns(std::string_view agent, std::string_view name);

 private:
  explicit DropDir(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  std::optional<Drop> take_once(std::string_view agent, DropKind kind, bool& retry);

  posix::UniqueFd fd_;
};

std::string drop_name(std::string_view agent, DropKind kind);

}  // namespace vesk
