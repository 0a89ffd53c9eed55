// The tracked context file `<store>/psyches/tracked/<agent>.md`, to which a
// psyche download appends the pending drops.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Appends text to the agent's context file, durably and all at once: the file
// is replaced by a copy with the text added, so that a run killed halfway
// leaves the old file, never a part of the text. A failure leaves the old file
// as it was and throws a Failure.
void append_context(const std::string& store, std::string_view agent, std::string_view text);

}  // namespace vesk
