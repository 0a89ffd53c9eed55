// Status lines and output: straight to the descriptors, so that nothing waits
// in a buffer and a killed process has already handed over everything it printed.
#pragma once

#include <string_view>

namespace vesk {

// Writes to standard output; false with errno set when the write fails.
bool out(std::string_view text);

// Writes to standard error; nothing sensible is left to do when that fails.
void err(std::string_view text);

}  // namespace vesk
