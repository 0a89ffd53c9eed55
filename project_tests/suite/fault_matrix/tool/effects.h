#pragma once

#include "plan.h"

namespace faulty {

// Does what the plan says, in the order a real run would: the stores first,
// then the output, then the ending. Returns the exit code (or never returns).
int carry_out(const Plan& plan);

}  // namespace faulty
