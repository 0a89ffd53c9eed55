#pragma once

#include <ostream>

#include "options.h"
#include "selection.h"

namespace runner {

// What --list prints for the selected cases, in the chosen format.
void write_listing(std::ostream& out, const Selection& selection, OutputFormat format);

}  // namespace runner
