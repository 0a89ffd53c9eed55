#include "store.h"

#include <cstdlib>

#include "failure.h"

namespace vesk {

std::string store_dir() {
  // An empty value counts as unset: it would put the store in the working directory.
  if (const char* qel = std::getenv("QEL_HOME"); qel != nullptr && *qel != '\0') return qel;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.qel";
  }
  throw Failure("cannot find the store: neither QEL_HOME nor HOME is set");
}

std::string tracked_dir(const std::string& store) {
  return store + "/psyches/tracked";
}

}  // namespace vesk
