/*
 * Starts a program with posix_spawn and tracks it until it is reaped. The constructor builds file
 * actions and spawn attributes, copies the argument and environment strings into owned vectors,
 * spawns, then opens a pidfd. wait_for polls that pidfd against a deadline and reaps with waitpid,
 * caching the status so that the destructor and send know the pid is no longer theirs. The free
 * functions work on any pid, probing with waitpid and kill(pid, 0) instead of a pidfd.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fault_harness {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the error code as an argument because the posix_spawn family returns it instead of setting
// errno.
[[noreturn]] void fail_errno(const std::string& what, int code) {
  throw std::runtime_error(what + ": " + std::strerror(code));
}

// Inherited entries come first in environ order, minus any whose name an override carries; then
// every override is appended in its given order. An entry without '=' is compared by its whole
// text, and repeated override keys all appear.
std::vector<std::string> child_environment(const EnvOverrides& overrides) {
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

// The pointers aim into texts, so texts must stay alive and unresized until the spawn; the
// trailing nullptr ends argv and envp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() {
    if (const int code = posix_spawn_file_actions_init(&actions)) fail_errno("spawn actions", code);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  // The 0644 mode takes effect only when flags include O_CREAT.
  void open(int fd, const fs::path& path, int flags) {
    if (const int code =
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), flags, 0644)) {
      fail_errno("spawn actions", code);
    }
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  // Process group 0 puts the child in a new group whose id is its own pid. The empty mask leaves
  // no signal blocked in the child whatever the caller blocks, and the default set resets these
  // five signals, which would otherwise stay ignored across exec if ignored here.
  SpawnAttributes() {
    if (const int code = posix_spawnattr_init(&attributes)) fail_errno("spawn attributes", code);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE})
      sigaddset(&defaults, signal);
    // Every setter runs before any result is checked, and the first nonzero code is the one
    // reported.
    const int codes[] = {
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        posix_spawnattr_setpgroup(&attributes, 0),
        posix_spawnattr_setsigmask(&attributes, &none),
        posix_spawnattr_setsigdefault(&attributes, &defaults),
    };
    for (const int code : codes) {
      if (code != 0) fail_errno("spawn attributes", code);
    }
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Clamped at zero because a negative timeout makes poll wait forever.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           const EnvOverrides& overrides, const fs::path& stdout_file,
                           const fs::path& stderr_file) {
  // The child's standard streams are reopened before exec: stdin from /dev/null and both outputs
  // truncated, so each spawn starts with empty output files.
  SpawnActions actions;
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.open(STDOUT_FILENO, stdout_file, O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(STDERR_FILENO, stderr_file, O_WRONLY | O_CREAT | O_TRUNC);
  const SpawnAttributes attributes;

  // argv[0] is the program path; posix_spawn takes the path as given and does no PATH search.
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = child_environment(overrides);
  const std::vector<char*> argv = pointers_to(argv_texts);
  const std::vector<char*> envp = pointers_to(env_texts);

  if (const int code = posix_spawn(&pid_, program.c_str(), &actions.actions, &attributes.attributes,
                                   argv.data(), envp.data())) {
    fail_errno("spawn " + program.string(), code);
  }
  // pidfd_open gives a close-on-exec descriptor that polls readable at exit.
  pidfd_ = posix::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd_.get() < 0) {
    // errno is saved before kill and waitpid can overwrite it, and the child is killed and reaped
    // so that no zombie is left when the constructor throws.
    const int code = errno;
    ::kill(pid_, SIGKILL);
    posix::retry_eintr([&] { return ::waitpid(pid_, nullptr, 0); });
    fail_errno("pidfd_open", code);
  }
}

ChildProcess::~ChildProcess() {
  // A known status means the child was already reaped and its pid may now belong to another
  // process, so it must not be signalled.
  if (status_ || pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  posix::retry_eintr([&] { return ::waitpid(pid_, nullptr, 0); });
}

void ChildProcess::send(int signal) const {
  // Once reaped the pid may be reused, so a signal could reach an unrelated process.
  if (status_) throw std::logic_error("signal to a reaped child");
  if (::kill(pid_, signal) != 0) fail_errno("kill", errno);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  // Calls after the end return the cached status without waiting.
  if (status_) return status_;
  const Clock::time_point deadline = Clock::now() + limit;
  pollfd ready{pidfd_.get(), POLLIN, 0};
  for (;;) {
    // The timeout is recomputed on each pass so an EINTR retry does not extend the limit; a zero
    // limit checks once.
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled > 0) break;
    // A timeout leaves the child unreaped, so a later wait_for or the destructor still deals with
    // it.
    if (polled == 0) return std::nullopt;
    if (errno != EINTR) fail_errno("poll", errno);
  }
  int status = 0;
  // A readable pidfd means the child has ended, so this blocking waitpid returns at once.
  if (posix::retry_eintr([&] { return ::waitpid(pid_, &status, 0); }) != pid_)
    fail_errno("waitpid", errno);
  status_ = status;
  return status_;
}

bool process_gone(pid_t pid) {
  // Reaps pid when it is a zombie child of ours; for any other pid waitpid returns -1 and the
  // probe decides, where EPERM means the process exists but cannot be signalled.
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The check comes before the deadline test, so a zero limit still checks once; the 20 ms sleep can
// overrun the limit by up to that much.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (process_gone(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_if_alive(pid_t pid) {
  // The pid > 0 test matters because kill with 0 or a negative pid signals whole process groups or
  // every permitted process.
  if (pid > 0 && !process_gone(pid)) ::kill(pid, SIGKILL);
}

}  // namespace fault_harness
