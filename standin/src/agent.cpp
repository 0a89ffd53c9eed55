/*
 * Checks agent names against the accepted length and character set, and maps each drop kind to its
 * lowercase or title-case spelling.
 */
#include "agent.h"

namespace vesk {

std::optional<std::string> agent_name_problem(std::string_view name) {
  if (name.empty()) return "agent name is empty";
  if (name.size() > kMaxAgentName) {
    return "agent name is " + std::to_string(name.size()) + " characters long (at most " +
           std::to_string(kMaxAgentName) + ")";
  }
  // Refusing a leading '.' rules out "." and "..", and together with the character check below it
  // means no '/' or other separator can reach a path.
  if (name.front() == '.') return "agent name must not start with '.'";
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return "agent name may hold only ASCII letters, digits, '-', '_' and '.'";
  }
  return std::nullopt;
}

std::string_view kind_name(DropKind kind) {
  return kind == DropKind::kCommune ? "commune" : "signoff";
}

std::string_view kind_title(DropKind kind) {
  return kind == DropKind::kCommune ? "Commune" : "Signoff";
}

}  // namespace vesk
