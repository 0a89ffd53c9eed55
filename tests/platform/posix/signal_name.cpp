/*
 * Turns a signal number into its name for reports.
 */
#include "platform/signal_name.h"

#include <string.h>

namespace fixtures {

std::string signal_name(int sig) {
  const char* abbreviation = ::sigabbrev_np(sig);
  // sigabbrev_np gives null for a number it has no name for.
  if (abbreviation == nullptr) return "signal " + std::to_string(sig);
  return std::string("SIG") + abbreviation;
}

}  // namespace fixtures
