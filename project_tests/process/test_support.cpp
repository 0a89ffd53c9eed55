/*
 * Provides what the process tests share: commands for the helper child, a run that turns a failure
 * to start or wait into a test failure, a directory tree read into a map, and parsers for the
 * helper's output. At static initialisation the process makes itself a child subreaper, so
 * grandchildren whose parent exits are reparented here. Grandchild depends on that: it polls
 * waitpid until a deadline, and its destructor kills and reaps any grandchild not yet reaped.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <variant>

#include "fixtures/failure_text.h"
#include "fixtures/files.h"
#include "fixtures/sandbox_home.h"

namespace process_tests {
namespace {

// Grandchildren whose parent exits come to this process instead of init, so
// the tests can see for sure that they ended, and reap them.
const bool kSubreaper = [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

// lstat keeps symlinks from being followed, so a link is recorded by its target and never walked
// into; keys are relative to root, e.g. root/a/b becomes "a/b".
void walk(const std::filesystem::path& root, const std::filesystem::path& dir,
          std::map<std::string, std::string>& entries) {
  for (const std::filesystem::path& entry : fixtures::list_dir(dir)) {
    const std::string name = entry.lexically_relative(root).string();
    struct stat status {};
    ::lstat(entry.c_str(), &status);
    if (S_ISDIR(status.st_mode)) {
      entries[name] = "dir";
      walk(root, entry, entries);
    } else if (S_ISLNK(status.st_mode)) {
      entries[name] = "link -> " + std::filesystem::read_symlink(entry).string();
    } else {
      entries[name] = fixtures::read_utf8_file(entry);
    }
  }
}

}  // namespace

const std::filesystem::path& helper_path() {
  static const std::filesystem::path path = HELPER_CHILD_PATH;
  return path;
}

fixtures::ToolCommand helper(std::string_view mode, std::string_view value) {
  fixtures::ToolCommand command(helper_path());
  command.args({mode});
  // An empty value adds no second argument, so helper("cwd") passes the mode alone.
  if (!value.empty()) command.args({value});
  return command;
}

fixtures::CommandResult run(fixtures::ToolCommand command) {
  auto outcome = fixtures::run_to_completion(std::move(command));
  if (auto* error = std::get_if<fixtures::OsError>(&outcome)) {
    ADD_FAILURE() << "run failed: " << fixtures::debug_form(*error);
    // The test goes on with an empty result after the failure is recorded.
    return {};
  }
  return std::get<fixtures::CommandResult>(std::move(outcome));
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  walk(root, root, entries);
  return entries;
}

pid_t grandchild_in(std::string_view output) {
  constexpr std::string_view kMark = "grandchild ";
  const std::size_t at = output.find(kMark);
  if (at == std::string_view::npos) return -1;
  // stol reads the digits after the mark and stops at the first other character, e.g. "grandchild
  // 4242\n" gives 4242.
  return static_cast<pid_t>(std::stol(std::string(output.substr(at + kMark.size()))));
}

Grandchild::~Grandchild() {
  if (pid_ > 0 && !reaped_) kill_and_reap();
}

bool Grandchild::ended_within(std::chrono::milliseconds bound) {
  EXPECT_TRUE(kSubreaper) << "this process must adopt orphans to see them end";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!reaped_) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    } else if (got < 0 || std::chrono::steady_clock::now() >= deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

int Grandchild::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) {
    reaped_ = true;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return signal_;
}

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // Only NUL-terminated pieces are kept: "a\0b\0" gives {"a","b"}, and "a\0b" gives {"a"}.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    items.push_back(bytes.substr(start, end - start));
  }
  return items;
}

}  // namespace process_tests
