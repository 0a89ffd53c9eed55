// The tracked context file `<store>/psyches/tracked/<agent>.md`, to which a
// psyche download appends the pending drops.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Appends text to the agent's context file and makes it durable (the file, and
// every directory entry this call created). On failure the file is cut back to
// its old length and a Failure is thrown.
void append_context(const std::string& store, std::string_view agent, std::string_view text);

}  // namespace vesk
