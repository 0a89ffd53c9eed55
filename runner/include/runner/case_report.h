#pragma once

#include <string>

// What a running case may hand back besides its failure text (what it may
// learn of its run: runner/extra_option.h). Every function here is about the case running
// on the calling thread; outside a case they are harmless no-ops.
namespace runner {

// Adds a section to the current case's diagnosis: shown after the failure text
// when the case fails, never when it passes. Sections keep their order.
void add_diagnosis(std::string section);

}  // namespace runner
