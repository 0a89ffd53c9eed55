#include "drop_files.h"

namespace vesk {

std::string drop_name(std::string_view agent, DropKind kind) {
  return std::string(agent) + "-" + std::string(kind_name(kind)) + ".md";
}

std::string claim_name(std::string_view agent, DropKind kind) {
  // Agent names never start with '.', so this never names another agent's drop.
  // Built by appending: a literal in front of a temporary string makes GCC 12
  // at -O3 report a false overlap (-Wrestrict) in the inlined insert.
  std::string name = ".";
  name.append(drop_name(agent, kind)).append(".vesk-claim");
  return name;
}

bool DropDir::concerns(std::string_view agent, std::string_view name) {
  for (const DropKind kind : kDropKinds) {
    if (name == drop_name(agent, kind) || name == claim_name(agent, kind)) return true;
  }
  return false;
}

std::optional<Drop> DropDir::take(std::string_view agent, DropKind kind, bool* being_written) {
  // A retry is only needed when the name changed hands during the claim; a few
  // rounds are plenty, and the next change event brings another.
  bool written = false;
  std::optional<Drop> drop;
  for (int round = 0; round < 3 && !drop; ++round) {
    bool retry = false;
    drop = take_once(agent, kind, retry, written);
    if (!retry) break;
  }
  if (being_written != nullptr && written) *being_written = true;
  return drop;
}

}  // namespace vesk
