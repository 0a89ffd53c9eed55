#include "store.h"

#include "failure.h"
#include "platform/process.h"

namespace vesk {

std::string store_dir() {
  // An empty value counts as unset: it would put the store in the working directory.
  if (auto qel = platform::environment_variable("QEL_HOME"); qel && !qel->empty()) return *qel;
  if (auto home = platform::environment_variable("HOME"); home && !home->empty()) {
    return *home + "/.qel";
  }
  throw Failure("cannot find the store: neither QEL_HOME nor HOME is set");
}

std::string tracked_dir(const std::string& store) {
  return store + "/psyches/tracked";
}

}  // namespace vesk
