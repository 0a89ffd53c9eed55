#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "posix/eintr.h"

extern char** environ;

namespace standin_test {
namespace {

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

// The inherited environment with `env` laid over it, for the child only.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv_texts{VESK_PATH};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(env);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe2");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    fail("pipe2", error);
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (rc == 0) {
      rc = ::posix_spawn(&pid_, VESK_PATH, &actions, nullptr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out_fd_), ::close(err_fd_);
    fail("posix_spawn " VESK_PATH, rc);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    posix::retry_eintr([&] { return ::waitpid(pid_, nullptr, 0); });
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready =
      posix::retry_eintr([&] { return ::poll(fds, 2, static_cast<int>(limit.count())); });
  if (ready < 0) fail("poll");
  int* const fd_slots[2] = {&out_fd_, &err_fd_};
  std::string* const sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[4096];
    const ssize_t n = posix::retry_eintr([&] { return ::read(*fd_slots[i], buf, sizeof buf); });
    if (n < 0) fail("read");
    if (n == 0) {
      ::close(*fd_slots[i]);
      *fd_slots[i] = -1;  // poll ignores negative descriptors
    } else {
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for(const std::string& needle, bool on_stdout) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  const std::string& seen = on_stdout ? out_ : err_;
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !pump(left)) return seen.find(needle) != std::string::npos;
  }
  return true;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  if (posix::retry_eintr(
          [&] { return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT); }) != 0) {
    fail("waitid");
  }
  return info.si_pid == 0;
}

Outcome Child::reap(bool killed) {
  if (killed) ::kill(pid_, SIGKILL);
  int status = 0;
  if (posix::retry_eintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) fail("waitpid");
  pid_ = -1;
  // The child is gone; whatever it wrote is in the pipes.
  while (pump(kPatience)) {
  }
  Outcome outcome{std::nullopt, out_, err_};
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  return outcome;
}

Outcome Child::finish() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return reap(/*killed=*/true);
    if (!pump(left)) return reap(/*killed=*/false);
  }
}

Outcome Child::kill() {
  return reap(/*killed=*/true);
}

Outcome run_vesk(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  return Child(args, cwd, env).finish();
}

}  // namespace standin_test
