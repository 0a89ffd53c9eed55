/*
 * Starts a program as a child process with standard input on /dev/null and standard output and
 * error on pipes, then collects its output and wait status within time limits. spawn builds the
 * pipes and spawn settings, launches with posix_spawn and opens a pidfd so that finish can poll
 * for exit once the pipes are drained. poll_once is the shared reading step: it appends whatever
 * arrived to result_ and drops a pipe end once it reaches end of stream. wait_for_error_text and
 * finish loop on it until their condition holds or the deadline passes. reaped_ records whether
 * waitpid has collected the child; until then the destructor kills and reaps it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "posix/eintr.h"

// Passed to posix_spawn so the child inherits the runner's environment.
extern char** environ;

namespace runner_test {
namespace {

// The posix_spawn family returns its error code instead of setting errno, so those callers pass it
// explicitly.
[[noreturn]] void fail(const char* what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

struct PipeEnds {
  posix::UniqueFd read;
  posix::UniqueFd write;
};

// Both ends are close-on-exec, so a child receives them only through the dup2 file actions, and
// the copies dup2 makes do not carry the flag.
PipeEnds make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return {posix::UniqueFd(fds[0]), posix::UniqueFd(fds[1])};
}

// Owns the spawn attributes and file actions for the life of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};

  // The child's descriptor 0 opens /dev/null and descriptors 1 and 2 become the pipe write ends;
  // its signal mask is emptied and SIGINT, SIGTERM and SIGPIPE are reset to default, so a
  // disposition the runner blocked or ignored does not carry over.
  SpawnSetup(int out, int err) {
    if (const int e = posix_spawn_file_actions_init(&actions)) fail("file actions", e);
    // A throwing constructor does not run the destructor, so the already initialised actions must
    // be destroyed here by hand.
    if (const int e = posix_spawnattr_init(&attributes)) {
      posix_spawn_file_actions_destroy(&actions);
      fail("spawn attributes", e);
    }
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&actions, out, 1));
    check(posix_spawn_file_actions_adddup2(&actions, err, 2));
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
    check(posix_spawnattr_setsigmask(&attributes, &none));
    check(posix_spawnattr_setsigdefault(&attributes, &defaults));
    // Without these flags posix_spawn ignores the mask and default set stored above.
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  static void check(int error) {
    if (error != 0) fail("spawn set-up", error);
  }
};

}  // namespace

// argv[0] is used as the program path itself, with no PATH search, so argv must hold at least that
// path.
Child Child::spawn(const std::vector<std::string>& argv) {
  PipeEnds out = make_pipe();
  PipeEnds err = make_pipe();
  SpawnSetup setup(out.write.get(), err.write.get());
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; the strings stay owned by argv, which outlives the
  // call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int e =
          posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)) {
    fail("posix_spawn", e);
  }
  // The pidfd polls readable when the child exits, which lets finish wait for exit with a timeout.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // errno is saved before kill and waitpid can overwrite it, and the child is killed and reaped so
  // no stray process is left behind the exception.
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    posix::retry_eintr([&] { return ::waitpid(pid, nullptr, 0); });
    fail("pidfd_open", error);
  }
  // Only the read ends are kept; the write ends close when out and err leave scope, so the parent
  // holds no writer and reads reach end of stream once the child's copies close.
  return Child(pid, std::move(out.read), std::move(err.read), posix::UniqueFd(pidfd));
}

Child::Child(pid_t pid, posix::UniqueFd out, posix::UniqueFd err, posix::UniqueFd pidfd)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)), pidfd_(std::move(pidfd)) {}

// Marking the source as reaped stops its destructor from killing the process this object now owns.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      reaped_(std::exchange(other.reaped_, true)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pidfd_(std::move(other.pidfd_)),
      result_(std::move(other.result_)) {}

Child::~Child() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  posix::retry_eintr([&] { return ::waitpid(pid_, nullptr, 0); });
}

// Does nothing after reaping, since the pid may then belong to another process.
void Child::signal(int signal) const {
  if (!reaped_ && ::kill(pid_, signal) != 0) fail("kill");
}

// False at the end of the stream.
bool Child::read_some(int fd, std::string& into) {
  // A single read of at most 4096 bytes; a return of 0 means end of stream and makes this return
  // false.
  std::array<char, 4096> buffer;
  const ssize_t got = posix::retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (got < 0) fail("read");
  into.append(buffer.data(), static_cast<std::size_t>(got));
  return got > 0;
}

// revents is also nonzero for POLLHUP, so a closed pipe is read, yields 0 and is reset; a reset
// descriptor is negative and poll then ignores that entry.
void Child::poll_once(std::chrono::steady_clock::time_point deadline) {
  std::array<pollfd, 2> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The remaining time is clamped at zero: with 250 ms left poll waits up to 250 ms, and past the
  // deadline it returns at once.
  const int timeout = static_cast<int>(std::max<long long>(left.count(), 0));
  if (posix::retry_eintr([&] { return ::poll(fds.data(), fds.size(), timeout); }) < 0) fail("poll");
  if (fds[0].revents != 0 && !read_some(out_.get(), result_.out)) out_.reset();
  if (fds[1].revents != 0 && !read_some(err_.get(), result_.err)) err_.reset();
}

// Text already gathered by an earlier call counts, since the search runs before any reading; the
// wait fails early once both streams have closed.
bool Child::wait_for_error_text(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (result_.err.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || (out_.get() < 0 && err_.get() < 0)) {
      return false;
    }
    poll_once(deadline);
  }
  return true;
}

// Drains both pipes to their end first, then waits on the pidfd for whatever time remains, then
// reaps with waitpid; on a timeout the child is left running for the destructor to kill.
std::optional<ChildResult> Child::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_.get() >= 0 || err_.get() >= 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    poll_once(deadline);
  }
  pollfd exited{pidfd_.get(), POLLIN, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const int timeout = static_cast<int>(std::max<long long>(left.count(), 0));
  const int ready = posix::retry_eintr([&] { return ::poll(&exited, 1, timeout); });
  if (ready < 0) fail("poll");
  // No exit event before the deadline.
  if (ready == 0) return std::nullopt;
  if (posix::retry_eintr([&] { return ::waitpid(pid_, &result_.wait_status, 0); }) < 0) {
    fail("waitpid");
  }
  reaped_ = true;
  return result_;
}

}  // namespace runner_test
