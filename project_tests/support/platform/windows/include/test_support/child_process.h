#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "win32/unique_handle.h"

namespace test_support {

// Variables laid over the inherited environment, for the child alone: the
// test process never changes its own (other tests run on other threads).
// Names match the inherited ones in any case, as Windows names do.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// What to start: the program is run directly (no PATH search), each argument
// reaching it byte for byte through the command line's quoting.
class ChildCommand {
 public:
  explicit ChildCommand(std::filesystem::path program, std::vector<std::string> args = {})
      : program_(std::move(program)), args_(std::move(args)) {}

  ChildCommand& env(const EnvOverrides& variables) {
    env_.insert(env_.end(), variables.begin(), variables.end());
    return *this;
  }
  ChildCommand& cwd(std::filesystem::path dir) {
    cwd_ = std::move(dir);
    return *this;
  }
  // Standard output or error goes to this file (created or truncated) rather
  // than being captured.
  ChildCommand& stdout_to(std::filesystem::path file) {
    stdout_file_ = std::move(file);
    return *this;
  }
  ChildCommand& stderr_to(std::filesystem::path file) {
    stderr_file_ = std::move(file);
    return *this;
  }
  // Started without a standard output handle at all, as a careless parent
  // might start it.
  ChildCommand& without_stdout() {
    without_stdout_ = true;
    return *this;
  }
  // A console of its own rather than a process group of its own on this
  // process's console: what the child then sends to its console (Ctrl-C)
  // reaches it and nothing here.
  ChildCommand& new_console() {
    new_console_ = true;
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
  bool new_console_ = false;
  bool without_stdout_ = false;
};

struct ChildResult {
  DWORD exit_code = 0;
  std::string out;  // empty for a stream sent to a file
  std::string err;
};

// Whether the child ended with this exit code (Windows has no other way to end).
bool exited_with(const ChildResult& result, int status);

// A child started with CreateProcessW: standard input NUL, standard output
// and error captured through pipes read by threads of their own, only those
// three handles inherited, in a process group of its own (or a console of its
// own), inside a job that ends it and whatever it started when released.
class MonitoredChild {
 public:
  explicit MonitoredChild(const ChildCommand& command);  // throws std::system_error
  MonitoredChild(const MonitoredChild&) = delete;
  MonitoredChild& operator=(const MonitoredChild&) = delete;
  ~MonitoredChild();

  DWORD pid() const noexcept { return pid_; }

  // Waits until `text` appears on standard error; false when the limit passes
  // or both streams end first.
  bool wait_for_error_text(std::string_view text, std::chrono::milliseconds limit);

  bool running();

  // Waits for the child's end and both streams' ends. Nothing when the limit
  // passes first: the child's job is then ended, and what it wrote so far
  // stays in out() and err().
  std::optional<ChildResult> finish(std::chrono::milliseconds limit);

  std::string out() const;
  std::string err() const;

 private:
  void read_into(HANDLE pipe, std::string ChildResult::*stream);
  bool streams_done() const { return open_streams_ == 0; }
  void end_and_join() noexcept;

  DWORD pid_ = 0;
  win32::Handle job_;
  win32::Handle process_;
  std::vector<std::thread> readers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int open_streams_ = 0;
  ChildResult result_;
};

}  // namespace test_support
