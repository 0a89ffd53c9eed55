#pragma once

#include <string>

namespace fixtures {

// "SIGSEGV", or "signal 99" for a number the system has no name for.
std::string signal_name(int sig);

}  // namespace fixtures
