#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "posix/unique_fd.h"

namespace fault_harness {

// A pseudo-terminal for a child's standard output. Its terminal side is in raw
// mode, so that what the child writes arrives byte for byte (no line feed
// made CR LF), and stays open here until the child has opened it.
class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::system_error
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal side, for ChildCommand::stdout_to.
  const std::filesystem::path& path() const noexcept { return path_; }

  // Closes this process's terminal side, then reads what was written until
  // no process holds the terminal any more, or the limit passes (throws).
  std::string read_until_closed(std::chrono::milliseconds limit);

 private:
  posix::UniqueFd controller_;
  posix::UniqueFd terminal_;
  std::filesystem::path path_;
};

}  // namespace fault_harness
