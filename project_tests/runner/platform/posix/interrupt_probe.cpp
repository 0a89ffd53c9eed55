// A small test binary for the runner's process-level behaviour.
//   interrupt_probe MARKER_DIR [--start=STATE] [runner options...]
// Cases leave marker files in MARKER_DIR and say on standard error when they
// are waiting, so that a test knows when to signal; once the cases have ended
// the runner's after-cases call appends a line to MARKER_DIR/after_cases. STATE is what the runner
// inherits, set up here as a careless parent would leave it:
//   closed-stdin-stdout, closed-stdout, full-stdout, broken-pipe-stdout,
//   hostile-signals (SIGCHLD ignored; SIGINT, SIGTERM, SIGCHLD blocked).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "posix/eintr.h"
#include "posix/unique_fd.h"
#include "runner/case_failure.h"
#include "runner/interrupt.h"
#include "runner/run.h"

namespace {

std::filesystem::path g_marker_dir;

void fail(const std::string& text) {
  throw runner::CaseFailure(text);
}

void say(const std::string& text) {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// A marker file that exists exactly while its owner lives.
class HeldMarker {
 public:
  explicit HeldMarker(std::filesystem::path path) : path_(std::move(path)) {
    posix::UniqueFd fd(::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("cannot create " + path_.string());
  }
  ~HeldMarker() { ::unlink(path_.c_str()); }
  HeldMarker(const HeldMarker&) = delete;
  HeldMarker& operator=(const HeldMarker&) = delete;

 private:
  std::filesystem::path path_;
};

// True when the interrupt descriptor became readable within the limit.
bool wait_for_interrupt(int limit_ms) {
  pollfd interrupt{runner::interrupt_handle(), POLLIN, 0};
  const int ready = posix::retry_eintr([&] { return ::poll(&interrupt, 1, limit_ms); });
  return ready == 1;
}

void blocks_until_interrupted(const std::string& marker) {
  const HeldMarker held(g_marker_dir / marker);
  say("ready " + marker + "\n");
  if (!wait_for_interrupt(30000)) fail("no interrupt came");
  fail("interrupted");
}

void blocks_a() {
  blocks_until_interrupted("held_a");
}
void blocks_b() {
  blocks_until_interrupted("held_b");
}

// Leaves its marker behind: proof that it ran.
void never_started() {
  const posix::UniqueFd fd(
      ::open((g_marker_dir / "late").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("cannot create the late marker");
}

// Keeps going after the interrupt, as a case stuck in a long step would.
void outlives_interrupt() {
  say("ready outliver\n");
  if (!wait_for_interrupt(30000)) fail("no interrupt came");
  say("stopping\n");
  // Sleeps on through EINTR: only the end of the process may cut this short.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) ::poll(nullptr, 0, 1000);
}

void writes_to_closed_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) fail("pipe2 failed");
  const posix::UniqueFd write_end(fds[1]);
  ::close(fds[0]);
  const ssize_t written = ::write(write_end.get(), "x", 1);
  if (written != -1 || errno != EPIPE) fail("expected EPIPE from a pipe without a reader");
}

void sees_interrupt_handle() {
  const int fd = runner::interrupt_handle();
  if (fd < 0) fail("no interrupt descriptor during the run");
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) == 0) fail("the interrupt descriptor is inherited");
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, 0) != 0) fail("interrupted before any signal");
}

// With SIGCHLD ignored the kernel reaps children itself and waits fail (ECHILD).
void waits_for_a_child() {
  const char* const argv[] = {"true", nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, const_cast<char* const*>(argv), nullptr) !=
      0) {
    fail("posix_spawn /bin/true failed");
  }
  int status = 0;
  if (posix::retry_eintr([&] { return ::waitpid(pid, &status, 0); }) != pid) {
    fail(std::string("waitpid failed: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("/bin/true did not exit 0");
}

void signals_unblocked() {
  sigset_t blocked;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  for (const int signal : {SIGINT, SIGTERM, SIGCHLD}) {
    if (sigismember(&blocked, signal) == 1) fail("a signal the runner relies on is blocked");
  }
}

void passes() {}
void fails() {
  fail("probe failure");
}

runner::TestCaseEntry entry(std::string_view name, runner::RunFunction run) {
  runner::TestCaseEntry made;
  made.name = name;
  made.run = run;
  return made;
}

const std::array kRegistry = {
    entry("blocks_a", &runner::run_case<&blocks_a>),
    entry("blocks_b", &runner::run_case<&blocks_b>),
    entry("never_started", &runner::run_case<&never_started>),
    entry("outlives_interrupt", &runner::run_case<&outlives_interrupt>),
    entry("writes_to_closed_pipe", &runner::run_case<&writes_to_closed_pipe>),
    entry("sees_interrupt_handle", &runner::run_case<&sees_interrupt_handle>),
    entry("waits_for_a_child", &runner::run_case<&waits_for_a_child>),
    entry("signals_unblocked", &runner::run_case<&signals_unblocked>),
    entry("passes", &runner::run_case<&passes>),
    entry("fails", &runner::run_case<&fails>),
};

void redirect_stdout(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
  ::close(fd);
}

// Leaves the process as STATE says; false for a state it does not know.
bool set_up_start(std::string_view state) {
  if (state == "closed-stdin-stdout") {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
  } else if (state == "closed-stdout") {
    ::close(STDOUT_FILENO);
  } else if (state == "full-stdout") {
    redirect_stdout("/dev/full");
  } else if (state == "broken-pipe-stdout") {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) std::_Exit(3);
    ::close(fds[0]);
    ::close(fds[1]);
  } else if (state == "hostile-signals") {
    ::signal(SIGCHLD, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
  } else {
    return false;
  }
  return true;
}

// Appends a line to MARKER_DIR/after_cases: proof that the runner called
// it, and how often.
void after_cases() noexcept {
  const posix::UniqueFd fd(::open((g_marker_dir / "after_cases").c_str(),
                                  O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  [[maybe_unused]] const ssize_t written = ::write(fd.get(), "after\n", 6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    say("usage: interrupt_probe MARKER_DIR [runner options...]\n");
    return 2;
  }
  if (runner::interrupt_handle() != -1) {
    say("an interrupt descriptor exists before the run\n");
    return 2;
  }
  g_marker_dir = argv[1];
  int first_option = 2;
  constexpr std::string_view kStart = "--start=";
  if (argc > 2 && std::string_view(argv[2]).starts_with(kStart)) {
    if (!set_up_start(std::string_view(argv[2]).substr(kStart.size()))) {
      say("unknown start state\n");
      return 2;
    }
    first_option = 3;
  }
  std::vector<const char*> args = {argv[0]};
  args.insert(args.end(), argv + first_option, argv + argc);
  runner::BinaryExtension extension;
  extension.after_cases = after_cases;
  return runner::run_tests(kRegistry, static_cast<int>(args.size()), args.data(), extension);
}
