#pragma once

#include <sys/types.h>

#include <chrono>

// Processes the tool reported, watched by pid: they are not children this
// process started, so only their pids are known.
namespace fault_harness {

// True once pid names no process. A zombie that is ours (a child, or an
// orphan adopted as subreaper) is reaped first; any other zombie still counts
// as present.
bool process_gone(pid_t pid);

// Polls process_gone until it holds or the limit passes.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit);

// Cleanup for a test that failed: SIGKILL to a process still alive.
void kill_if_alive(pid_t pid);

}  // namespace fault_harness
