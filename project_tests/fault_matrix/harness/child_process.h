#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix/eintr.h"
#include "posix/unique_fd.h"

namespace fault_harness {

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// A program started directly, with this process's environment plus the
// overrides, empty standard input and its two output streams in files. It
// runs in a process group of its own with default signal dispositions. Killed
// and reaped if still running when released.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const EnvOverrides& overrides, const std::filesystem::path& stdout_file,
               const std::filesystem::path& stderr_file);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }
  void send(int signal) const;

  // The wait status once the child has ended, or nothing if it is still
  // running when the limit passes.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  posix::UniqueFd pidfd_;
  std::optional<int> status_;
};

// True once pid names no process. A zombie that is ours (a child, or an
// orphan adopted as subreaper) is reaped first; any other zombie still counts
// as present.
bool process_gone(pid_t pid);

// Polls process_gone until it holds or the limit passes.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit);

// Cleanup for a test that failed: SIGKILL to a process still alive.
void kill_if_alive(pid_t pid);

}  // namespace fault_harness
