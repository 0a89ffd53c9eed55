#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/tool_command.h"

namespace process_tests {

// The helper child of these tests.
const std::filesystem::path& helper_path();

// A run of the helper in one of its modes, without the sandbox variables.
fixtures::ToolCommand helper(std::string_view mode, std::string_view value = {});

// Runs it and fails the test (with the error) when it cannot be started or waited for.
fixtures::CommandResult run(fixtures::ToolCommand command);

// Every entry below root, by path relative to it: "dir", "link -> target" or
// the content of a regular file.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// The pid the helper said after "grandchild ", or -1.
pid_t grandchild_in(std::string_view output);

// The items of a NUL-terminated list, as the helper child prints its argv and
// environment.
std::vector<std::string> split_at_nul(const std::string& bytes);

// A grandchild that the test process inherits as subreaper. Reaps it on
// release, killing it first when it still runs, so no test leaves it behind.
class Grandchild {
 public:
  explicit Grandchild(pid_t pid) noexcept : pid_(pid) {}
  Grandchild(const Grandchild&) = delete;
  Grandchild& operator=(const Grandchild&) = delete;
  ~Grandchild();

  // True when it has ended within the bound (it is then reaped).
  bool ended_within(std::chrono::milliseconds bound);
  // Ends it now; the signal that ended it.
  int kill_and_reap();
  bool killed_by_sigkill() const noexcept { return signal_ == 9; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int signal_ = 0;
};

}  // namespace process_tests
