#pragma once

#include <chrono>
#include <optional>

#include "platform/process_run.h"

// What each system's run_to_completion starts from.
namespace fixtures {

// The record of a run about to start: what runs, where, with which
// overrides and limit, from now.
RunRecord record_of(const ToolCommand& command);

// When the time limit of a wait that starts now passes: none for no limit or
// for one beyond 32 bits of milliseconds; a negative limit has passed.
std::optional<std::chrono::steady_clock::time_point> deadline_for(
    std::optional<std::chrono::milliseconds> limit);

}  // namespace fixtures
