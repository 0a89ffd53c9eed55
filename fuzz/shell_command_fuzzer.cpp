// The pasteable command of a run (shell_line) and the replay script of a kept
// sandbox (replay_script), checked against the system shell itself: /bin/sh
// runs what was printed, and the probe it starts must receive exactly the
// arguments, environment values, working directory and seeded bytes of the
// record.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "check.h"
#include "fixtures/kept_sandbox.h"
#include "fixtures/run_record.h"

namespace fs = std::filesystem;

namespace {

// Made once in LLVMFuzzerInitialize and shared by every run. Each run's directory and program link
// sit directly under it, and it is also the TMPDIR the shell sees; remove_base deletes it at
// process exit.
fs::path base_dir;
// The shell_probe binary beside this fuzzer's own executable, found through /proc/self/exe. Each
// run points a fuzzed program name at it with a symlink, so the printed command always starts the
// probe.
fs::path probe_path;

// Registered with atexit. The error_code overload keeps a failed removal from throwing during
// exit.
void remove_base() {
  std::error_code ignored;
  fs::remove_all(base_dir, ignored);
}

// status holds the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS; out and err are
// everything the shell wrote to fds 1 and 2.
struct ShellResult {
  int status = -1;
  std::string out;
  std::string err;
};

// /bin/sh -c `command`, in a small fixed environment.
ShellResult run_shell(const std::string& command) {
  // O_CLOEXEC keeps the parent's pipe ends out of the shell; the dup2 file actions still give the
  // child working copies on fds 1 and 2, since dup2 clears that flag.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // With stdin on /dev/null, a command that reads input gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only PATH and TMPDIR are set, so any HOME, QEL_HOME or FUZZ_VALUE the probe reports must come
  // from the printed text itself.
  const std::string tmpdir = "TMPDIR=" + base_dir.native();
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv),
                                  const_cast<char**>(envp));
  // The parent's copies of the write ends are closed before reading; while they stay open, read
  // would never return 0 and the loop below would not end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) std::abort();
  ShellResult result;
  // Both pipes are drained together: reading one to its end first could stall if the shell filled
  // the other pipe and blocked on it.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* buffers[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    // A timeout of -1 waits for as long as it takes. On EINTR the revents are looked at anyway,
    // and the loop polls again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) std::abort();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      // One chunk per wakeup. A read of 0 (hang-up) or a failure other than EINTR closes that
      // stream and counts it as done.
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        buffers[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative fd, and the loop skips it, so a closed stream is never read
        // again.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // The child is reaped only after both pipes are closed, retrying on EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = status;
  return result;
}

// A single path component from fuzz bytes: no slash, not "." or "..".
std::string component(std::string text, const char* fallback) {
  for (char& c : text) {
    if (c == '/') c = '_';
  }
  if (text.empty() || text == "." || text == "..") return fallback;
  return text.substr(0, 200);
}

// Mirrors the probe's output order. seed stays empty when nothing follows "--seed"; an empty seed
// file gives an empty string.
struct Received {
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::optional<std::string> seed;
};

// Every item must end in NUL, or the output was cut short. Example: "/d\0" "1\0" "x\0" "--env\0"
// "HOME=h\0" "--seed\0" gives cwd "/d", args ["x"], env ["HOME=h"] and no seed.
Received parse_probe(std::string_view out, const std::string& shown) {
  std::vector<std::string> items;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    fuzz::check(end != std::string_view::npos, "the probe's output is complete", shown);
    items.emplace_back(out.substr(at, end - at));
    at = end + 1;
  }
  Received received;
  std::size_t i = 0;
  // These four items are the least a finished probe writes: directory, count, "--env" and
  // "--seed".
  fuzz::check(items.size() >= 4, "the probe ran", shown);
  received.cwd = items[i++];
  // The arguments are counted rather than scanned to "--env", because an argument may itself be
  // "--env". strtoul turns unreadable text into 0.
  const std::size_t count = std::strtoul(items[i++].c_str(), nullptr, 10);
  // This guarantees that items[i] exists when it is compared with "--env" below.
  fuzz::check(i + count < items.size(), "the probe ran", shown);
  for (std::size_t end = i + count; i < end;) received.args.push_back(items[i++]);
  fuzz::check(items[i] == "--env", "the probe ran", shown);
  // Environment items have the form NAME=VALUE, so none of them can equal "--seed" and end the
  // list early.
  for (++i; i < items.size() && items[i] != "--seed"; ++i) received.env.push_back(items[i]);
  fuzz::check(i < items.size(), "the probe ran to its end", shown);
  // The item after "--seed", if there is one, holds the seed file's bytes.
  if (++i < items.size()) received.seed = items[i];
  return received;
}

// The whole vector is compared, so both order and count must match.
void check_same(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                const char* property, const std::string& shown) {
  fuzz::check(got == expected, property, shown);
}

}  // namespace

// mkdtemp gives each fuzzer process its own base directory, so parallel fuzzers do not share
// paths.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  char pattern[] = "/tmp/file-drop-fuzz-shell-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  base_dir = pattern;
  std::atexit(remove_base);
  probe_path = fs::canonical("/proc/self/exe").parent_path() / "shell_probe";
  (void)argv;
  return 0;
}

// Fields cut at NUL (which no argument can hold): mode, directory name,
// program name, first value, second value, arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A missing field reads as empty, so short inputs still run with fallbacks.
  const std::vector<std::string> fields = fuzz::split(fuzz::as_text(data, size));
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  // Bits of the first mode byte: bit 0 picks replay_script over shell_line, bit 1 a time limit.
  // For example, mode "\x03" runs a replay whose record has a limit.
  const bool replay = !field(0).empty() && (field(0)[0] & 1) != 0;
  const bool limited = !field(0).empty() && (field(0)[0] & 2) != 0;
  const fs::path dir = base_dir / component(field(1), "dir");
  // The "p-" prefix keeps the program link apart from the directory even when fields 1 and 2
  // match.
  const fs::path program = base_dir / ("p-" + component(field(2), "probe"));
  std::vector<std::string> arguments;
  // Fields 5 to 12 become the arguments, at most eight.
  for (std::size_t i = 5; i < fields.size() && i < 13; ++i) arguments.push_back(fields[i]);

  std::error_code error;
  fs::create_directory(dir, error);
  fs::create_symlink(probe_path, program, error);
  if (error) return 0;  // a name the file system refuses (too long)

  // The limit only varies the record, so the same checks run with and without one.
  fixtures::RunRecord record;
  record.program = program.native();
  record.arguments = arguments;
  if (limited) record.time_limit = std::chrono::milliseconds(30000);

  if (!replay) {
    record.working_dir = dir.native();
    // FUZZ_VALUE reuses the raw program-name field. Its bytes may hold '/', unlike the name
    // itself.
    record.overrides = {{"HOME", field(3)}, {"QEL_HOME", field(4)}, {"FUZZ_VALUE", field(2)}};
    const std::string line = fixtures::shell_line(record);
    // The probe returns 0, so any other status means the printed command did not start it.
    const ShellResult result = run_shell(line);
    const std::string shown = "command " + fuzz::shown(line) + "\nstdout " +
                              fuzz::shown(result.out) + "\nstderr " + fuzz::shown(result.err);
    fuzz::check(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0,
                "the printed command runs the program", shown);
    const Received received = parse_probe(result.out, shown);
    fuzz::check(received.cwd == dir.native(), "the program runs in the working directory", shown);
    check_same(received.args, arguments, "the program receives the same arguments", shown);
    // This order is the probe's fixed order of printing, not the order of the overrides.
    check_same(received.env, {"HOME=" + field(3), "QEL_HOME=" + field(4), "FUZZ_VALUE=" + field(2)},
               "the program receives the same environment values", shown);
  } else {
    // `dir` is the kept sandbox; the replay builds its entries in a new root.
    const std::string root = dir.native();
    // An entry with no content is the "work" directory; "work/seed" is a file holding field 3's
    // bytes. The probe reads ./seed from its working directory.
    const std::vector<fixtures::SeededEntry> seeded = {{"work", std::nullopt},
                                                       {"work/seed", field(3)}};
    record.working_dir = root + "/work";
    // These values name paths in the kept sandbox. The expected values below use new_root instead,
    // so the replay must move them to its own root.
    record.overrides = {{"HOME", root}, {"QEL_HOME", root + "/.qel"}, {"FUZZ_VALUE", field(4)}};
    record.arguments.push_back(root + "/work/seed");
    const std::string script = fixtures::replay_script(dir, seeded, std::span(&record, 1));
    const ShellResult result = run_shell(script);
    const std::string shown = "script " + fuzz::shown(script) + "\nstdout " +
                              fuzz::shown(result.out) + "\nstderr " + fuzz::shown(result.err);
    const std::string said = "replaying in ";
    // stderr must be exactly "replaying in ROOT\n". For example, "replaying in /tmp/x/r\n" gives
    // new_root "/tmp/x/r".
    fuzz::check(result.err.starts_with(said) && result.err.back() == '\n',
                "the replay names its root", shown);
    const std::string new_root =
        result.err.substr(said.size(), result.err.size() - said.size() - 1);
    // The replay prints this line after the probe's output; it is cut off before parsing.
    const std::string ending = "exit status: 0\n";
    fuzz::check(
        WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0 && result.out.ends_with(ending),
        "the replay runs the program", shown);
    const Received received = parse_probe(
        std::string_view(result.out).substr(0, result.out.size() - ending.size()), shown);
    // The new root is removed right after parsing, before any of the checks below.
    fs::remove_all(new_root, error);
    fuzz::check(received.cwd == new_root + "/work", "the replay runs in its own work directory",
                shown);
    std::vector<std::string> expected_args = arguments;
    expected_args.push_back(new_root + "/work/seed");
    check_same(received.args, expected_args, "the replay passes the same arguments", shown);
    check_same(received.env,
               {"HOME=" + new_root, "QEL_HOME=" + new_root + "/.qel", "FUZZ_VALUE=" + field(4)},
               "the replay sets the same environment values", shown);
    // An optional equals a string only when the seed is present and holds those bytes.
    fuzz::check(received.seed == field(3), "the replay seeds the same bytes", shown);
  }
  // Each run removes its own entries, so the next input starts from an empty base_dir.
  fs::remove(program, error);
  fs::remove_all(dir, error);
  return 0;
}
