// Runs the built vesk as a child with an environment of its own (the test
// process never changes its own), capturing standard output and standard error.
// Every wait is bounded; a child still running when its owner goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin_test {

using namespace std::chrono_literals;

// The bound on every wait: a broken vesk fails a test instead of hanging it.
inline constexpr auto kPatience = 10s;

struct Outcome {
  std::optional<int> code;  // absent when the child died by a signal or was killed
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts vesk with `args` in `cwd`; `env` entries replace or add to the
  // inherited environment of the child.
  Child(const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::pair<std::string, std::string>>& env);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Reads output until `needle` shows up on standard error (or standard output
  // with `on_stdout`); false when the child ends or the patience runs out first.
  bool wait_for(const std::string& needle, bool on_stdout = false);

  // Whether the child is still running (not reaped).
  bool running();

  // Waits for the end (killing the child once the patience runs out) and
  // returns what it left.
  Outcome finish();

  // Ends the child at once and returns what it wrote.
  Outcome kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads whatever is ready, waiting at most `limit`; false once both pipes are at their end.
  bool pump(std::chrono::milliseconds limit);
  Outcome reap(bool killed);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs vesk to its end within the patience.
Outcome run_vesk(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace standin_test
