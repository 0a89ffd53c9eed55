#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>

#include "posix/eintr.h"

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// After the group is killed, what is left in the pipes is read for this long
// at most: a process outside the group may still hold them open.
constexpr std::chrono::seconds kDrainAfterKill{1};

[[noreturn]] void fail(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

void check(int error, const char* what) {
  if (error != 0) fail(what, error);
}

// This process's environment with the overrides laid over it.
std::vector<std::string> environment_with(const EnvOverrides& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& [key, value] : overrides) overridden = overridden || key == name;
    if (!overridden) entries.emplace_back(text);
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Pipe {
  posix::UniqueFd read;
  posix::UniqueFd write;
};

// Both ends close-on-exec, so that a child another thread starts meanwhile
// cannot inherit them.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return {posix::UniqueFd(fds[0]), posix::UniqueFd(fds[1])};
}

// The file actions and attributes of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    check(posix_spawn_file_actions_init(&actions_), "spawn file actions");
    if (const int error = posix_spawnattr_init(&attributes_)) {
      posix_spawn_file_actions_destroy(&actions_);
      fail("spawn attributes", error);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  void open(int fd, const fs::path& file, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(), flags, 0644),
          "spawn file actions");
  }
  void dup(int from, int to) {
    check(posix_spawn_file_actions_adddup2(&actions_, from, to), "spawn file actions");
  }
  void chdir(const fs::path& dir) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()), "spawn file actions");
  }
  // Whatever this process blocks or ignores, the child starts clean.
  void own_group_with_default_signals() {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) {
      sigaddset(&defaults, signal);
    }
    check(posix_spawnattr_setflags(
              &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "spawn attributes");
    check(posix_spawnattr_setpgroup(&attributes_, 0), "spawn attributes");
    check(posix_spawnattr_setsigmask(&attributes_, &none), "spawn attributes");
    check(posix_spawnattr_setsigdefault(&attributes_, &defaults), "spawn attributes");
  }

  const posix_spawn_file_actions_t* actions() const noexcept { return &actions_; }
  const posix_spawnattr_t* attributes() const noexcept { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Reads what one stream has; closes it at its end.
void take(posix::UniqueFd& stream, std::string& into) {
  std::array<char, 65536> chunk;
  const ssize_t got =
      posix::retry_eintr([&] { return ::read(stream.get(), chunk.data(), chunk.size()); });
  if (got < 0) fail("read");
  if (got == 0) stream.reset();
  into.append(chunk.data(), static_cast<std::size_t>(got));
}

}  // namespace

MonitoredChild::MonitoredChild(const ChildCommand& command) {
  SpawnSetup setup;
  setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  Pipe out;
  Pipe err;
  if (command.stdout_file_) {
    setup.open(STDOUT_FILENO, *command.stdout_file_, O_WRONLY | O_CREAT | O_TRUNC);
  } else {
    out = make_pipe();
    setup.dup(out.write.get(), STDOUT_FILENO);
  }
  if (command.stderr_file_) {
    setup.open(STDERR_FILENO, *command.stderr_file_, O_WRONLY | O_CREAT | O_TRUNC);
  } else {
    err = make_pipe();
    setup.dup(err.write.get(), STDERR_FILENO);
  }
  // After the opens, so that relative file names mean what they mean here.
  if (command.cwd_) setup.chdir(*command.cwd_);
  setup.own_group_with_default_signals();

  std::vector<std::string> argv_texts{command.program_.string()};
  argv_texts.insert(argv_texts.end(), command.args_.begin(), command.args_.end());
  std::vector<std::string> env_texts = environment_with(command.env_);
  const std::vector<char*> argv = pointers_to(argv_texts);
  const std::vector<char*> envp = pointers_to(env_texts);
  if (const int error = posix_spawn(&pid_, command.program_.c_str(), setup.actions(),
                                    setup.attributes(), argv.data(), envp.data())) {
    pid_ = -1;
    fail("posix_spawn " + command.program_.string(), error);
  }
  // The write ends close when `out` and `err` go: the child holds the only
  // others, so the streams end when it (and whatever inherits them) does.
  out_ = std::move(out.read);
  err_ = std::move(err.read);
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) {
    const int error = errno;
    kill_and_reap();
    fail("pidfd_open", error);
  }
}

MonitoredChild::~MonitoredChild() {
  if (!reaped_) kill_and_reap();
}

void MonitoredChild::kill_and_reap() noexcept {
  // Not reaped yet, so neither its pid nor its group id can have been reused.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  if (posix::retry_eintr([&] { return ::waitpid(pid_, &status, 0); }) == pid_) {
    result_.wait_status = status;
  }
  exited_ = true;
  reaped_ = true;
}

void MonitoredChild::signal(int signal) const {
  if (reaped_) throw std::logic_error("signal to a reaped child");
  if (::kill(pid_, signal) != 0) fail("kill");
}

void MonitoredChild::poll_once(Clock::time_point deadline, bool for_exit) {
  std::array<pollfd, 3> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0},
                            pollfd{for_exit && !exited_ ? pidfd_.get() : -1, POLLIN, 0}};
  // poll leaves out the negative descriptors: streams already at their end.
  const int ready =
      posix::retry_eintr([&] { return ::poll(fds.data(), fds.size(), remaining_ms(deadline)); });
  if (ready < 0) fail("poll");
  if (fds[0].revents != 0) take(out_, result_.out);
  if (fds[1].revents != 0) take(err_, result_.err);
  if (fds[2].revents != 0) exited_ = true;
}

bool MonitoredChild::wait_for_error_text(std::string_view text, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (result_.err.find(text) == std::string::npos) {
    if (!streams_open() || Clock::now() >= deadline) return false;
    poll_once(deadline, /*for_exit=*/false);
  }
  return true;
}

bool MonitoredChild::running() {
  if (exited_) return false;
  siginfo_t info{};
  // WNOWAIT: the child stays a zombie, so its pid stays ours until it is reaped.
  if (posix::retry_eintr([&] {
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      }) != 0) {
    fail("waitid");
  }
  exited_ = info.si_pid != 0;
  return !exited_;
}

std::optional<ChildResult> MonitoredChild::finish(std::chrono::milliseconds limit) {
  if (reaped_) return killed_ ? std::nullopt : std::optional<ChildResult>(result_);
  const Clock::time_point deadline = Clock::now() + limit;
  while (streams_open() || !exited_) {
    if (Clock::now() >= deadline) {
      kill_and_reap();
      killed_ = true;
      const Clock::time_point drained = Clock::now() + kDrainAfterKill;
      while (streams_open() && Clock::now() < drained) poll_once(drained, /*for_exit=*/false);
      return std::nullopt;
    }
    poll_once(deadline, /*for_exit=*/true);
  }
  int status = 0;
  if (posix::retry_eintr([&] { return ::waitpid(pid_, &status, 0); }) != pid_) fail("waitpid");
  result_.wait_status = status;
  reaped_ = true;
  return result_;
}

bool exited_with(const ChildResult& result, int status) {
  return WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == status;
}

}  // namespace test_support
