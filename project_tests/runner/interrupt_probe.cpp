// A small test binary for the runner's process-level behaviour.
//   interrupt_probe MARKER_DIR [runner options...]
// Cases leave marker files in MARKER_DIR and say on standard error when they
// are waiting, so that a test knows when to signal.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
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
  pollfd interrupt{runner::interrupt_fd(), POLLIN, 0};
  const int ready = posix::retry_eintr([&] { return ::poll(&interrupt, 1, limit_ms); });
  return ready == 1 && runner::interrupted();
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

void sees_interrupt_fd() {
  const int fd = runner::interrupt_fd();
  if (fd < 0) fail("no interrupt descriptor during the run");
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) == 0) fail("the interrupt descriptor is inherited");
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, 0) != 0 || runner::interrupted()) fail("interrupted before any signal");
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
    entry("sees_interrupt_fd", &runner::run_case<&sees_interrupt_fd>),
    entry("passes", &runner::run_case<&passes>),
    entry("fails", &runner::run_case<&fails>),
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    say("usage: interrupt_probe MARKER_DIR [runner options...]\n");
    return 2;
  }
  if (runner::interrupt_fd() != -1) {
    say("an interrupt descriptor exists before the run\n");
    return 2;
  }
  g_marker_dir = argv[1];
  std::vector<const char*> args = {argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  return runner::run_tests(kRegistry, static_cast<int>(args.size()), args.data());
}
