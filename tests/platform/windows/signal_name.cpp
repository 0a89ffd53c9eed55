#include "platform/signal_name.h"

namespace fixtures {

// Windows ends no process by a signal; a number is all there is to show.
std::string signal_name(int sig) {
  return "signal " + std::to_string(sig);
}

}  // namespace fixtures
