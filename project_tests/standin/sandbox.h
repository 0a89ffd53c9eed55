// A throw-away home for one test: `work/.claude` for the drops, `.qel` as the
// store (not created), and readers for what vesk leaves behind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "test_support/temp_dir.h"

namespace standin_test {

struct SpoolRow {
  std::string body;
  int delivered;
};

class Sandbox {
  test_support::TempDir home_;  // first: every path below lies in it

 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string root;    // the child's HOME
  const std::string work;    // the child's working directory
  const std::string claude;  // work/.claude
  const std::string store;   // root/.qel, the child's QEL_HOME

  std::string drop(const std::string& agent, const std::string& kind) const {
    return claude + "/" + agent + "-" + kind + ".md";
  }
  std::string context_file(const std::string& agent) const {
    return store + "/psyches/tracked/" + agent + ".md";
  }
  std::string spool_path(const std::string& agent) const {
    return store + "/veskery/" + agent + "-psyche/spool.db";
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", root}, {"QEL_HOME", store}};
  }
  Outcome run(const std::vector<std::string>& args) const { return run_vesk(args, work, env()); }
  std::unique_ptr<Child> start(const std::vector<std::string>& args) const {
    return std::make_unique<Child>(args, work, env());
  }

  // The rows of the agent's psyche mailbox, oldest first; none without a spool.
  std::vector<SpoolRow> spool_rows(const std::string& agent) const;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// Whether anything (a dangling link included) is at path.
bool exists(const std::string& path);
// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> entries(const std::string& dir);
// Every path under dir, sorted: to show that a run wrote nothing.
std::vector<std::string> tree(const std::string& dir);
// Sets the modification time (seconds and milliseconds since 1970, UTC).
void set_mtime(const std::string& path, long seconds, long millis);
// Waits (within the patience) until nothing is at path.
bool wait_gone(const std::string& path);
// Waits (within the patience) until `done` returns true.
bool wait_until(const std::function<bool()>& done);

}  // namespace standin_test
