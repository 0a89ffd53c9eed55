#pragma once

#include <string_view>

#include "invocation.h"
#include "plan.h"

namespace faulty {

// Breaks the one rule named by fault ("" or "sound": none). False when the
// name is unknown, so that a misspelt row cannot pass silently.
bool apply_fault(std::string_view fault, const Invocation& in, Plan& plan);

}  // namespace faulty
