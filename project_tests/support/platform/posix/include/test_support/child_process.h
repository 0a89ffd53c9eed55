#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"

namespace test_support {

// Variables laid over the inherited environment, for the child alone: the
// test process never changes its own (other tests run on other threads).
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// What to start. The program is run directly (no PATH search) and is also
// the child's argv[0].
class ChildCommand {
 public:
  explicit ChildCommand(std::filesystem::path program, std::vector<std::string> args = {})
      : program_(std::move(program)), args_(std::move(args)) {}

  ChildCommand& env(const EnvOverrides& variables) {
    env_.insert(env_.end(), variables.begin(), variables.end());
    return *this;
  }
  // The child's working directory instead of this process's.
  ChildCommand& cwd(std::filesystem::path dir) {
    cwd_ = std::move(dir);
    return *this;
  }
  // Standard output or error goes to this file (created or truncated) rather
  // than being captured: it can be read while the child runs, and nothing
  // that inherits the stream can hold a wait open.
  ChildCommand& stdout_to(std::filesystem::path file) {
    stdout_file_ = std::move(file);
    return *this;
  }
  ChildCommand& stderr_to(std::filesystem::path file) {
    stderr_file_ = std::move(file);
    return *this;
  }

 private:
  friend class MonitoredChild;
  std::filesystem::path program_;
  std::vector<std::string> args_;
  EnvOverrides env_;
  std::optional<std::filesystem::path> cwd_;
  std::optional<std::filesystem::path> stdout_file_;
  std::optional<std::filesystem::path> stderr_file_;
};

struct ChildResult {
  int wait_status = 0;
  std::string out;  // empty for a stream sent to a file
  std::string err;
};

// Whether the child exited by itself with this status.
bool exited_with(const ChildResult& result, int status);

// A child started with posix_spawn: standard input empty, standard output
// and error captured through close-on-exec pipes, in a process group of its
// own, with an empty signal mask and default signal dispositions. Its group
// is killed and the child reaped if it still runs when released.
class MonitoredChild {
 public:
  explicit MonitoredChild(const ChildCommand& command);  // throws std::system_error
  MonitoredChild(const MonitoredChild&) = delete;
  MonitoredChild& operator=(const MonitoredChild&) = delete;
  ~MonitoredChild();

  pid_t pid() const noexcept { return pid_; }

  // To the child alone, not its group; std::logic_error once it is reaped.
  void signal(int signal) const;

  // Reads the output until `text` appears on standard error; false when the
  // limit passes or both streams end first.
  bool wait_for_error_text(std::string_view text, std::chrono::milliseconds limit);

  // True until the child has ended (whether or not it is reaped yet).
  bool running();

  // Reads both streams to their end and reaps the child. Nothing when the
  // limit passes first: the child's group is then killed and the child
  // reaped, and what it wrote so far stays in out() and err().
  std::optional<ChildResult> finish(std::chrono::milliseconds limit);

  const std::string& out() const noexcept { return result_.out; }
  const std::string& err() const noexcept { return result_.err; }

 private:
  using Clock = std::chrono::steady_clock;

  bool streams_open() const noexcept { return out_.valid() || err_.valid(); }
  // Waits until a stream or (with `for_exit`) the end of the child is ready,
  // or the deadline passes, and takes what is ready.
  void poll_once(Clock::time_point deadline, bool for_exit);
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
  bool killed_ = false;  // by finish, once its limit passed
  posix::UniqueFd out_;
  posix::UniqueFd err_;
  posix::UniqueFd pidfd_;  // readable once the child has ended
  ChildResult result_;
};

}  // namespace test_support
