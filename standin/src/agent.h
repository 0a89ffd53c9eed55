// Agent names and drop kinds. An agent name becomes part of file names, so only
// a safe set of names is accepted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr size_t kMaxAgentName = 128;

// Returns a description of what is wrong with `name`, or nothing when it is safe:
// 1..128 of ASCII letters, digits, '-', '_', '.', not starting with '.'.
std::optional<std::string> agent_name_problem(std::string_view name);

enum class DropKind { kCommune, kSignoff };

// The order in which pending drops are taken up: commune before signoff.
inline constexpr std::array<DropKind, 2> kDropKinds = {DropKind::kCommune, DropKind::kSignoff};

// "commune" / "signoff"
std::string_view kind_name(DropKind kind);

// "Commune" / "Signoff"
std::string_view kind_title(DropKind kind);

// The mailbox a listener records an agent's drops in.
inline std::string psyche_mailbox(std::string_view agent) {
  return std::string(agent) + "-psyche";
}

}  // namespace vesk
