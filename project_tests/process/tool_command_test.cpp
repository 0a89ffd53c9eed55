#include "fixtures/tool_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "fixtures/files.h"
#include "fixtures/pipe.h"
#include "fixtures/process_child.h"
#include "fixtures/process_environment.h"
#include "fixtures/process_spawn.h"
#include "fixtures/process_strays.h"
#include "fixtures/sandbox_home.h"
#include "posix/unique_fd.h"
#include "stream_pattern.h"
#include "test_support.h"

extern char** environ;

using namespace fixtures;
using namespace process_tests;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// True once pid names no process at all: not running, and not a zombie
// waiting to be collected either.
bool gone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::vector<pid_t> leaked_pids(const RunRecord& record) {
  std::vector<pid_t> pids;
  for (const LeakedProcess& leaked : record.leaked) pids.push_back(leaked.pid);
  return pids;
}

TEST(ToolCommand, SandboxCommandCarriesTheFourOverridesInOrderAndNothingElse) {
  const SandboxHome home(fs::path("/tmp/home-x"), "/opt/vesk/bin/vesk");
  ToolCommand command = cli_command(home);
  EXPECT_EQ(command.program(), fs::path("/opt/vesk/bin/vesk"));
  using Overrides = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(command.overrides(), (Overrides{{"HOME", "/tmp/home-x"},
                                            {"USERPROFILE", "/tmp/home-x"},
                                            {"QEL_HOME", "/tmp/home-x/.qel"},
                                            {"QEL_TRAMPOLINE_GUARD", "1"}}));
  EXPECT_TRUE(command.arguments().empty());
  EXPECT_FALSE(command.working_dir());
  EXPECT_FALSE(command.time_limit());
  EXPECT_FALSE(path_exists("/tmp/home-x"));

  command.env("HOME", "/elsewhere").args({"a"}).args(std::vector<std::string>{"b", "c"});
  EXPECT_EQ(command.overrides().front(),
            (std::pair<std::string, std::string>{"HOME", "/elsewhere"}));
  EXPECT_EQ(command.overrides().size(), 4u);
  EXPECT_EQ(command.arguments(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ChildEnvironment, OverridesReplaceInPlaceAndNothingIsListedTwice) {
  struct Case {
    std::vector<const char*> inherited;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"A=1", "HOME=/real", "B=2", nullptr},
       {{"HOME", "/sandbox"}, {"NEW", "x"}},
       {"A=1", "HOME=/sandbox", "B=2", "NEW=x"}},
      // A name inherited twice is overridden once; a prefix of a name is another name.
      {{"HOME=/a", "HOMEPATH=/c", "HOME=/b", nullptr},
       {{"HOME", "/s"}},
       {"HOME=/s", "HOMEPATH=/c"}},
      // Entries without '=' and empty values pass unchanged.
      {{"ODD", "EMPTY=", nullptr}, {{"ODD", "v"}}, {"ODD=v", "EMPTY="}},
      {{nullptr}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged_environment(c.inherited.data(), c.overrides), c.expected);
  }
}

TEST(RunToCompletion, ChildGetsSuiteEnvironmentWithTheSandboxOverrides) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  ToolCommand command = cli_command(home);
  command.args({"env"}).env("PATH", "/replaced/bin").timeout(30s);
  const CommandResult result = run(std::move(command));

  std::map<std::string, std::string> expected;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    expected.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  ASSERT_TRUE(expected.count("PATH")) << "the test needs PATH set in its own environment";
  const std::string root = home.path().string();
  expected["HOME"] = root;
  expected["USERPROFILE"] = root;
  expected["QEL_HOME"] = root + "/.qel";
  expected["QEL_TRAMPOLINE_GUARD"] = "1";
  expected["PATH"] = "/replaced/bin";

  std::map<std::string, std::string> seen;
  for (const std::string& entry : split_at_nul(result.standard_output)) {
    const std::size_t equals = entry.find('=');
    EXPECT_TRUE(seen.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second)
        << "listed twice: " << entry;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(path_exists(home.path() / ".qel"));
}

TEST(RunToCompletion, ArgumentsReachTheProgramUnchangedAndWithoutAShell) {
  const std::vector<std::string> arguments = {"argv",   "two words", "",  "$HOME",
                                              "a\"b'c", "*",         "\\"};
  const CommandResult result = run(ToolCommand(helper_path()).args(arguments));
  std::vector<std::string> expected = {helper_path().string()};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_at_nul(result.standard_output), expected);
}

TEST(RunToCompletion, WorkingDirectoryIsTheChildsAlone) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  const fs::path work = home.path() / "work";
  create_dir_all(work);
  const fs::path before = fs::current_path();
  EXPECT_EQ(run(helper("cwd").current_dir(work)).standard_output, work.string());
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(run(helper("cwd")).standard_output, before.string());
}

TEST(RunToCompletion, ChildFindsItsInputAtItsEnd) {
  EXPECT_EQ(run(helper("stdin").timeout(30s)).standard_output, "eof");
}

// Descriptors opened elsewhere in this process, even one left inheritable,
// and the pipes of runs starting at the same moment on other threads, must
// never reach a child.
TEST(RunToCompletion, ChildHoldsOnlyItsThreeStandardDescriptors) {
  const posix::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable.valid());
  constexpr int kThreads = 8;
  constexpr int kRunsEach = 4;
  std::array<std::vector<std::string>, kThreads> listings;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&listings, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        listings[t].push_back(run(helper("fds").timeout(30s)).standard_output);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& listing : listings) {
    EXPECT_EQ(listing, std::vector<std::string>(kRunsEach, "0 1 2"));
  }
}

// Restores this thread's mask and two dispositions that the test changes.
class SignalStateGuard {
 public:
  SignalStateGuard() {
    pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
    sigaction(SIGPIPE, nullptr, &pipe_);
    sigaction(SIGUSR2, nullptr, &usr2_);
  }
  ~SignalStateGuard() {
    sigaction(SIGUSR2, &usr2_, nullptr);
    sigaction(SIGPIPE, &pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  sigset_t mask_{};
  struct sigaction pipe_ {};
  struct sigaction usr2_ {};
};

TEST(RunToCompletion, ChildStartsWithDefaultSignalsInAGroupOfItsOwn) {
  const SignalStateGuard guard;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  ASSERT_NE(signal(SIGUSR2, SIG_IGN), SIG_ERR);
  EXPECT_EQ(run(helper("signals").timeout(30s)).standard_output,
            "blocked:\nignored:\nleads its group");
}

TEST(RunToCompletion, BothStreamsAreCapturedWholeWhenTheChildFillsThemAtOnce) {
  const CommandResult result = run(helper("streams", "64").timeout(120s));
  EXPECT_EQ(result.exit_code, 0);
  // Compared without printing 64 MiB on a mismatch.
  const std::size_t size = std::size_t{64} << 20;
  EXPECT_EQ(result.standard_output.size(), size);
  EXPECT_EQ(result.standard_error.size(), size);
  EXPECT_TRUE(result.standard_output == stream_pattern(size, 1));
  EXPECT_TRUE(result.standard_error == stream_pattern(size, 2));
}

TEST(RunToCompletion, BytesAreKeptAsWritten) {
  EXPECT_EQ(run(helper("bad-utf8").timeout(30s)).standard_output, "ok \xff\xfe then \xc3(");
}

TEST(RunToCompletion, ExitCodeIsAbsentOnlyWhenASignalEndedTheChild) {
  struct Case {
    std::string_view mode;
    std::string_view value;
    std::optional<std::int32_t> code;
  };
  for (const Case& c : {Case{"exit", "0", 0}, Case{"exit", "3", 3}, Case{"exit", "255", 255},
                        Case{"signal", "15", std::nullopt}, Case{"signal", "9", std::nullopt},
                        Case{"signal", "13", std::nullopt}}) {
    EXPECT_EQ(run(helper(c.mode, c.value).timeout(30s)).exit_code, c.code)
        << c.mode << " " << c.value;
  }
  // A limit beyond 32 bits of milliseconds is none, not one that has passed.
  EXPECT_EQ(run(helper("exit", "3").timeout(std::chrono::milliseconds(1LL << 40))).exit_code, 3);
}

TEST(RunToCompletion, ChildThatCannotStartIsAnErrorWithTheErrno) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  const fs::path plain_file = home.path() / ".claude" / "settings.json";
  struct Case {
    fs::path program;
    std::optional<fs::path> dir;
    int code;
  };
  for (const Case& c : {Case{home.path() / "no-such-vesk", std::nullopt, ENOENT},
                        Case{helper_path(), home.path() / "no-such-dir", ENOENT},
                        Case{home.path() / ".claude", std::nullopt, EACCES},
                        Case{plain_file, std::nullopt, EACCES}}) {
    ToolCommand command(c.program);
    if (c.dir) command.current_dir(*c.dir);
    const auto outcome = run_to_completion(std::move(command.timeout(30s)));
    const OsError* error = std::get_if<OsError>(&outcome);
    ASSERT_NE(error, nullptr) << c.program << " started";
    EXPECT_EQ(error->code, c.code) << c.program;
    EXPECT_EQ(error->operation, "spawn");
    EXPECT_EQ(error->path, c.program.string());
  }
}

TEST(RunToCompletion, TimeLimitEndsTheWholeGroupAndKeepsWhatWasWritten) {
  const auto start = Clock::now();
  const CommandResult result = run(helper("sleep", "30000").timeout(300ms));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.record.ending, RunEnding::time_limit);
  EXPECT_TRUE(result.standard_output.starts_with("before the sleep\ngrandchild "))
      << result.standard_output;
  EXPECT_EQ(result.standard_error, "also on stderr\n");
  // Ended with the group and collected by the run: not even a zombie is left.
  EXPECT_TRUE(gone(grandchild_in(result.standard_output)));
}

// The child exits at once; its grandchild writes after 200 ms and then keeps
// the pipes for 30 s. Within the grace the late words are kept; the
// grandchild is ended either way and reported as a leak.
TEST(RunToCompletion, ProcessesLeftHoldingThePipesAreEndedAfterTheGrace) {
  for (const char* mode : {"leak", "leak-setsid"}) {
    const SandboxHome home = make_sandbox_home(helper_path().string());
    const auto start = Clock::now();
    const CommandResult result = run(cli_command(home).args({mode, "30000"}).leak_grace(2s));
    EXPECT_LT(Clock::now() - start, 20s) << mode;
    EXPECT_EQ(result.exit_code, 0) << mode;
    EXPECT_TRUE(result.standard_output.ends_with("late words\n")) << result.standard_output;
    const pid_t grandchild = grandchild_in(result.standard_output);
    EXPECT_EQ(leaked_pids(result.record), std::vector<pid_t>{grandchild}) << mode;
    EXPECT_TRUE(gone(grandchild)) << mode;
  }
}

// A daemon that left the group and holds no pipe does not delay the run, but
// must not outlive it: it would write into the sandbox after its removal.
// Runs on several threads at once, so each run must take its own strays only.
TEST(RunToCompletion, StraysThatLeftTheGroupAreEndedByTheRunTheyBelongTo) {
  constexpr int kRuns = 4;
  std::vector<std::optional<SandboxHome>> homes(kRuns);
  for (auto& home : homes) home.emplace(make_sandbox_home(helper_path().string()));
  std::array<CommandResult, kRuns> results;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      results[i] = run(cli_command(*homes[i]).args({"daemon", "3000"}).timeout(30s));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) {
    const pid_t daemon = grandchild_in(results[i].standard_output);
    EXPECT_EQ(leaked_pids(results[i].record), std::vector<pid_t>{daemon});
    EXPECT_TRUE(gone(daemon));
    ASSERT_EQ(results[i].record.leaked.size(), 1u);
    EXPECT_TRUE(
        results[i].record.leaked[0].command_line.starts_with(helper_path().string() + " daemon"))
        << results[i].record.leaked[0].command_line;
  }
}

// A child spawned by the suite and still running: a run in flight, as far as
// a sweep can tell.
class RunInFlight {
 public:
  RunInFlight() {
    SpawnedChild spawned;
    EXPECT_EQ(spawn_child(helper("nap", "60000"), spawned), 0);
    child_.emplace(spawned.pid);
  }
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, child_->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  void end() {
    child_->kill_group();
    int status = 0;
    child_->reap(status);
  }

 private:
  std::optional<ChildProcess> child_;
};

std::vector<pid_t> pids_of(const std::vector<LeakedProcess>& processes) {
  std::vector<pid_t> pids;
  for (const LeakedProcess& process : processes) pids.push_back(process.pid);
  return pids;
}

// A stray in its own session with an empty environment names no run. Alone,
// the run owns every stray: it is that run's leak, ended with it.
TEST(RunToCompletion, AStrayThatHidesItsRunIsTheLeakOfARunThatWasAlone) {
  end_remaining_strays();  // nothing an earlier test left may pass for this run's
  const CommandResult result = run(helper("hidden-daemon", "60000"));
  const pid_t daemon = grandchild_in(result.standard_output);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(leaked_pids(result.record), std::vector<pid_t>{daemon});
  EXPECT_TRUE(gone(daemon));
}

// With another run in flight the stray could be either's: it lives on, and
// the first sweep that finds no other run in flight ends it, as nobody's
// leak (the sweeping run started after it).
TEST(RunToCompletion, AStrayThatHidesItsRunIsEndedOnceNoOtherRunCouldOwnIt) {
  RunInFlight other;
  const CommandResult hiding = run(helper("hidden-daemon", "60000"));
  const pid_t daemon = grandchild_in(hiding.standard_output);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(leaked_pids(hiding.record), std::vector<pid_t>{});
  EXPECT_FALSE(gone(daemon)) << "ended while another run could own it";
  const CommandResult beside = run(helper("exit", "0"));
  EXPECT_EQ(leaked_pids(beside.record), std::vector<pid_t>{});
  EXPECT_FALSE(gone(daemon)) << "ended while another run could own it";

  other.end();
  const CommandResult later = run(helper("exit", "0"));
  EXPECT_EQ(leaked_pids(later.record), std::vector<pid_t>{}) << "taken for an innocent run's";
  EXPECT_TRUE(gone(daemon));
}

// Whatever no sweep could end is ended once the cases are done.
TEST(EndRemainingStrays, EndsEveryStrayAndSparesTheRunsInFlight) {
  RunInFlight other;
  const CommandResult hiding = run(helper("hidden-daemon", "60000"));
  const pid_t daemon = grandchild_in(hiding.standard_output);
  ASSERT_GT(daemon, 0);
  EXPECT_FALSE(gone(daemon));

  EXPECT_EQ(pids_of(end_remaining_strays()), std::vector<pid_t>{daemon});
  EXPECT_TRUE(gone(daemon));
  EXPECT_EQ(pids_of(end_remaining_strays()), std::vector<pid_t>{});
  EXPECT_TRUE(other.running());
  other.end();
}

// A process outside the group floods both pipes while the child sleeps past
// its limit: the run still ends, the flooder with it, and what was captured
// is whole (every byte in its place).
TEST(RunToCompletion, FloodFromOutsideTheGroupEndsWithTheRunAndStaysWhole) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  const auto start = Clock::now();
  const CommandResult result = run(cli_command(home).args({"flood-escape", "30000"}).timeout(1s));
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_EQ(result.record.ending, RunEnding::time_limit);
  const pid_t flooder = grandchild_in(result.standard_error);
  EXPECT_EQ(leaked_pids(result.record), std::vector<pid_t>{flooder});
  EXPECT_TRUE(gone(flooder));

  const std::string pattern = stream_pattern(kFloodPeriod, 1);
  const std::string& out = result.standard_output;
  EXPECT_GT(out.size(), kFloodPeriod);
  bool whole = true;
  for (std::size_t at = 0; at < out.size() && whole; at += kFloodPeriod) {
    const std::size_t length = std::min(kFloodPeriod, out.size() - at);
    whole = out.compare(at, length, pattern, 0, length) == 0;
  }
  EXPECT_TRUE(whole) << "stdout is not the repeated pattern";
}

// Out of memory while capturing: the run is an error that says so, and the
// process that ran it lives on.
TEST(RunToCompletion, RunningOutOfMemoryWhileCapturingIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's operator new reports a failed allocation and aborts instead
  // of throwing std::bad_alloc, so there is nothing to observe.
  GTEST_SKIP() << "running out of memory aborts under a sanitizer";
#endif
  const CommandResult result = run(helper("capture-oom", "1024").args({"96"}).timeout(120s));
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output,
            "Os { code: 12, message: \"Cannot allocate memory\", operation: \"capture standard "
            "output\", path: \"/bin/sh\" }");
}

}  // namespace

namespace {

// Cancellation is a descriptor of the caller's: readable before the start,
// nothing is spawned.
TEST(RunToCompletion, CancelledBeforeTheStartSpawnsNothing) {
  Pipe cancel;
  ASSERT_EQ(open_pipe(cancel), 0);
  ASSERT_EQ(::write(cancel.write_end.get(), "x", 1), 1);
  const fs::path marker = fs::temp_directory_path() / ("never-made-" + std::to_string(getpid()));
  // Were it started, the child would fail on the missing directory instead.
  RunRecord record;
  const auto outcome =
      run_to_completion(helper("cwd").current_dir(marker).cancel_on(cancel.read_end.get()), record);
  const OsError* error = std::get_if<OsError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, ECANCELED);
  EXPECT_EQ(error->operation, "spawn");
  EXPECT_EQ(error->path, helper_path().string());
  EXPECT_EQ(record.ending, RunEnding::interrupted);
}

// The wait ends at the cancellation, not at the limit: were the child
// (sleeping 30 s) not ended, reaping it would hold the run that long.
TEST(RunToCompletion, CancelledDuringTheWaitEndsTheGroupAndIsAnError) {
  Pipe cancel;
  ASSERT_EQ(open_pipe(cancel), 0);
  std::variant<CommandResult, OsError> outcome;
  RunRecord record;
  const auto start = Clock::now();
  std::thread waiter([&] {
    outcome = run_to_completion(
        helper("nap", "30000").timeout(30s).cancel_on(cancel.read_end.get()), record);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(::write(cancel.write_end.get(), "x", 1), 1);
  waiter.join();
  EXPECT_LT(Clock::now() - start, 10s);
  const OsError* error = std::get_if<OsError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, ECANCELED);
  EXPECT_EQ(error->operation, "wait");
  EXPECT_EQ(record.ending, RunEnding::interrupted);
}

}  // namespace
