#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/unique_fd.h"

namespace runner_test {

struct ChildResult {
  int wait_status = 0;
  std::string out;
  std::string err;
};

// A child with its standard output and error on pipes; killed and reaped if
// still running when released.
class Child {
 public:
  static Child spawn(const std::vector<std::string>& argv);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Reads standard error until `text` appears; false when the limit passes first.
  bool wait_for_error_text(std::string_view text, std::chrono::milliseconds limit);
  void signal(int signal) const;
  // Reads both streams to their end and reaps the child; nothing when the limit passes first.
  std::optional<ChildResult> finish(std::chrono::milliseconds limit);

 private:
  Child(pid_t pid, posix::UniqueFd out, posix::UniqueFd err, posix::UniqueFd pidfd);
  bool read_some(int fd, std::string& into);
  void poll_once(std::chrono::steady_clock::time_point deadline);

  pid_t pid_;
  bool reaped_ = false;
  posix::UniqueFd out_;
  posix::UniqueFd err_;
  posix::UniqueFd pidfd_;
  ChildResult result_;
};

}  // namespace runner_test
