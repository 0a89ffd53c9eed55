/*
 * Runs the binary at VESK_PATH as a child process with the given arguments, working directory and
 * environment, and collects its exit code and output. run_vesk builds a Child and finishes it in
 * one call.
 */
#include "child.h"

#include <sys/wait.h>

namespace standin_test {

Child::Child(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::pair<std::string, std::string>>& env)
    : process_(test_support::ChildCommand(VESK_PATH, args).env(env).cwd(cwd)) {}

// Waits up to kPatience. The code stays empty if the wait gives up or the child did not exit
// normally, and stdout and stderr are returned either way.
Outcome Child::finish() {
  const std::optional<test_support::ChildResult> ended = process_.finish(kPatience);
  Outcome outcome{std::nullopt, process_.out(), process_.err()};
  if (ended && WIFEXITED(ended->wait_status)) outcome.code = WEXITSTATUS(ended->wait_status);
  return outcome;
}

Outcome run_vesk(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  return Child(args, cwd, env).finish();
}

}  // namespace standin_test
