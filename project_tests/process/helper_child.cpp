// A child for the tests of running a program: each mode shows one thing the
// parent must get right (streams, input, arguments, environment, descriptors,
// signals, exit status, processes that outlive it, the sandbox's life).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/os_error.h"
#include "fixtures/sandbox_home.h"
#include "fixtures/tool_command.h"
#include "posix/io.h"
#include "runner/case_failure.h"
#include "stream_pattern.h"

extern char** environ;

namespace {

// Unbuffered, so that nothing is lost when the parent kills this process.
void put(int fd, std::string_view bytes) {
  if (posix::write_all(fd, bytes) != 0) std::_Exit(90);
}

void say(std::string_view text) {
  put(STDOUT_FILENO, text);
}

void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Both streams at once: a parent that drains one before the other stalls us.
int write_streams(long mebibytes) {
  const std::size_t total = static_cast<std::size_t>(mebibytes) << 20;
  const std::string out = stream_pattern(total, 1);
  const std::string err = stream_pattern(total, 2);
  std::thread other([&] { put(STDERR_FILENO, err); });
  put(STDOUT_FILENO, out);
  other.join();
  return 0;
}

int report_stdin() {
  char byte;
  const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
  say(got == 0 ? "eof" : got < 0 ? "error" : "data");
  return 0;
}

// NUL after each item, so that any byte of an item shows unchanged.
int print_items(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    say(item);
    say(std::string_view("\0", 1));
  }
  return 0;
}

int print_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return print_items(entries);
}

int print_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 91;
  std::string numbers;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(entry->d_name) == ::dirfd(listing)) continue;
    numbers += numbers.empty() ? "" : " ";
    numbers += name;
  }
  ::closedir(listing);
  say(numbers);
  return 0;
}

void append_number(std::string& text, int value) {
  text += ' ';
  text += std::to_string(value);
}

// Blocked and ignored signals (the two that survive an exec; handlers do not),
// and whether we lead our group.
int print_signal_state() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string text = "blocked:";
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&blocked, sig) == 1) append_number(text, sig);
  }
  text += "\nignored:";
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      append_number(text, sig);
    }
  }
  text += ::getpgid(0) == ::getpid() ? "\nleads its group" : "\njoined another group";
  say(text);
  return 0;
}

int kill_self(int sig) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  signal(sig, SIG_DFL);
  raise(sig);
  return 92;
}

enum class Holder { keeps_pipes, drops_pipes, leaves_group };

// Starts a grandchild that sleeps, says its pid, and hands back to the mode.
pid_t start_grandchild(Holder holder, long sleep_for, std::string_view late_words) {
  const pid_t pid = ::fork();
  if (pid < 0) std::_Exit(93);
  if (pid == 0) {
    if (holder == Holder::leaves_group && ::setsid() < 0) std::_Exit(94);
    if (holder == Holder::drops_pipes) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    sleep_ms(200);
    if (!late_words.empty()) say(late_words);
    sleep_ms(sleep_for);
    std::_Exit(0);
  }
  say("grandchild " + std::to_string(pid) + "\n");
  return pid;
}

// Makes a sandbox home (TMPDIR from the environment), fills it the way a tool
// might, including what is hard to remove, releases it and says what is left.
int sandbox_lifecycle(const std::string& outside_target) {
  namespace fs = std::filesystem;
  std::string root;
  {
    const fixtures::SandboxHome home = fixtures::make_sandbox_home("/opt/vesk/bin/vesk");
    root = home.path().string();
    const fs::path store = home.path() / ".qel" / "veskery" / "agent-psyche";
    fixtures::create_dir_all(store);
    fixtures::write_file(store / "spool.db", "not really a database");
    const fs::path sealed = home.path() / "work" / "sealed";
    fixtures::create_dir_all(sealed / "inner");
    fixtures::write_file(sealed / "inner" / "note.md", "x");
    fixtures::write_file(sealed / "note.md", "x");
    ::chmod((sealed / "inner").c_str(), 0);
    ::chmod(sealed.c_str(), 0500);
    ::symlink(outside_target.c_str(), (home.path() / "work" / "escape").c_str());
    ::mkfifo((home.path() / "work" / "fifo").c_str(), 0600);
  }
  say(fixtures::path_exists(root) ? "left " + root : "removed " + root);
  return 0;
}

// Makes a sandbox home with writes of regular files limited to 0 bytes.
int sandbox_without_room() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 95;
  signal(SIGXFSZ, SIG_IGN);  // so that the write fails with EFBIG instead
  try {
    const fixtures::SandboxHome home = fixtures::make_sandbox_home("/opt/vesk/bin/vesk");
    say("made " + home.path().string());
  } catch (const runner::CaseFailure& failure) {
    say(failure.text());
  }
  return 0;
}

// Leaves a process in a session of its own, holding none of the pipes, that
// writes a file into $HOME after `delay` ms: a daemon that outlives the tool.
int leave_daemon(long delay) {
  const pid_t pid = ::fork();
  if (pid < 0) return 93;
  if (pid == 0) {
    if (::setsid() < 0) std::_Exit(94);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    sleep_ms(delay);
    const char* home = std::getenv("HOME");
    if (home != nullptr) fixtures::write_file(std::filesystem::path(home) / "daemon-was-here", "x");
    std::_Exit(0);
  }
  say("grandchild " + std::to_string(pid) + "\n");
  return 0;
}

// Leaves this helper napping for `nap` ms in a session of its own, with no
// pipes and an empty environment (`setsid env -i`): neither its group nor its
// HOME says which run it came from. Says its pid once it has exec'd.
int leave_hidden_daemon(const char* self, const char* nap) {
  int exec_done[2];
  if (::pipe2(exec_done, O_CLOEXEC) != 0) return 93;
  const pid_t pid = ::fork();
  if (pid < 0) return 93;
  if (pid == 0) {
    if (::setsid() < 0) std::_Exit(94);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    const char* const argv[] = {self, "nap", nap, nullptr};
    const char* const envp[] = {nullptr};
    ::execve("/proc/self/exe", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    std::_Exit(95);
  }
  ::close(exec_done[1]);
  char byte = 0;
  while (::read(exec_done[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_done[0]);
  say("grandchild " + std::to_string(pid) + "\n");
  return 0;
}

// A grandchild in a session of its own says its pid on stderr, then writes
// the pattern to both streams without end; the child itself sleeps.
int leave_flooder(long sleep_for) {
  const pid_t pid = ::fork();
  if (pid < 0) return 93;
  if (pid == 0) {
    if (::setsid() < 0) std::_Exit(94);
    put(STDERR_FILENO, "grandchild " + std::to_string(::getpid()) + "\n");
    const std::string pattern = stream_pattern(kFloodPeriod, 1);
    std::thread other([&] {
      for (;;) put(STDERR_FILENO, pattern);
    });
    for (;;) put(STDOUT_FILENO, pattern);
  }
  sleep_ms(sleep_for);
  return 0;
}

// Runs a child that writes `mebibytes` to stdout with this process's address
// space capped at `headroom` MiB above what it uses now, and says how the run
// ended: the reader must run out of memory without taking the process down.
int capture_without_memory(long mebibytes, long headroom) {
  long used_kib = 0;
  {
    const std::string status = fixtures::read_utf8_file("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    if (at == std::string::npos) return 96;
    used_kib = std::strtol(status.c_str() + at + 7, nullptr, 10);
  }
  const rlim_t cap = static_cast<rlim_t>(used_kib) * 1024 + static_cast<rlim_t>(headroom << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 95;
  fixtures::ToolCommand command("/bin/sh");
  command.args({"-c", "head -c " + std::to_string(mebibytes << 20) + " /dev/zero"});
  const auto outcome =
      fixtures::run_to_completion(std::move(command.timeout(std::chrono::seconds(60))));
  if (const auto* error = std::get_if<fixtures::OsError>(&outcome)) {
    say(fixtures::debug_form(*error));
  } else {
    say("captured " +
        std::to_string(std::get<fixtures::CommandResult>(outcome).standard_output.size()));
  }
  return 0;
}

long number(const char* text) {
  return std::strtol(text, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char* value = argc > 2 ? argv[2] : "0";
  if (mode == "streams") return write_streams(number(value));
  if (mode == "stdin") return report_stdin();
  if (mode == "argv") return print_items(std::vector<std::string>(argv, argv + argc));
  if (mode == "cwd") {
    say(std::filesystem::current_path().string());
    return 0;
  }
  if (mode == "env") return print_environment();
  if (mode == "fds") return print_descriptors();
  if (mode == "signals") return print_signal_state();
  if (mode == "exit") return static_cast<int>(number(value));
  if (mode == "signal") return kill_self(static_cast<int>(number(value)));
  if (mode == "bad-utf8") {
    say("ok \xff\xfe then \xc3(");
    return 0;
  }
  if (mode == "sleep") {  // says something first, so that a cut run has output
    say("before the sleep\n");
    put(STDERR_FILENO, "also on stderr\n");
    start_grandchild(Holder::drops_pipes, number(value), "");
    sleep_ms(number(value));
    return 0;
  }
  if (mode == "nap") {
    sleep_ms(number(value));
    return 0;
  }
  if (mode == "leak") {  // exits at once; a grandchild of its group keeps the pipes
    start_grandchild(Holder::keeps_pipes, number(value), "late words\n");
    return 0;
  }
  if (mode == "leak-setsid") {  // the same, from a grandchild that left the group
    start_grandchild(Holder::leaves_group, number(value), "late words\n");
    return 0;
  }
  if (mode == "daemon") return leave_daemon(number(value));
  if (mode == "hidden-daemon") return leave_hidden_daemon(argv[0], value);
  if (mode == "flood-escape") return leave_flooder(number(value));
  if (mode == "capture-oom" && argc > 3) {
    return capture_without_memory(number(argv[2]), number(argv[3]));
  }
  if (mode == "sandbox-lifecycle" && argc > 2) return sandbox_lifecycle(argv[2]);
  if (mode == "sandbox-without-room") return sandbox_without_room();
  put(STDERR_FILENO, "unknown mode: " + mode + "\n");
  return 99;
}
