/*
 * Turns an errno value into a Failure carrying both texts.
 */
#include "failure.h"

#include <cstring>

namespace vesk {

void fail_errno(const std::string& what, int err) {
  throw Failure(what + ": " + std::strerror(err));
}

}  // namespace vesk
