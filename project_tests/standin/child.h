// Runs the built vesk as a child with an environment of its own (the test
// process never changes its own), capturing standard output and standard error.
// Every wait is bounded; a child still running when its owner goes is killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/child_process.h"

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

  // Reads output until `needle` shows up on standard error; false when the
  // child ends or the patience runs out first.
  bool wait_for(const std::string& needle) {
    return process_.wait_for_error_text(needle, kPatience);
  }

  // Whether the child is still running.
  bool running() { return process_.running(); }

  // Waits for the end (killing the child once the patience runs out) and
  // returns what it left.
  Outcome finish();

  const std::string& out() const { return process_.out(); }
  const std::string& err() const { return process_.err(); }

 private:
  test_support::MonitoredChild process_;
};

// Runs vesk to its end within the patience.
Outcome run_vesk(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace standin_test
