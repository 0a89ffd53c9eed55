// run_to_completion against the least a run needs (posix_spawn, reading the
// pipes, waitpid), measured in the same process and run:
//   overhead per run of a child that exits at once,
//   capture throughput with 256 MiB on each stream,
//   how far a 200 ms time limit is overshot.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/tool_command.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kStreamBytes = 256L << 20;
const std::string kBothStreams = "head -c " + std::to_string(kStreamBytes) +
                                 " /dev/zero & head -c " + std::to_string(kStreamBytes) +
                                 " /dev/zero >&2; wait";

// Reads fd to its end into a growing buffer, as a plain reader would.
std::string read_all(int fd) {
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

struct BaselineResult {
  int status = 0;
  std::string out;
  std::string err;
};

// The floor: three pipes, posix_spawn with the ends on 0-2, one blocking
// reader per stream, waitpid.
BaselineResult baseline_run(const std::vector<std::string>& argv_texts) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& text : argv_texts) argv.push_back(const_cast<char*>(text.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[1]);
  BaselineResult result;
  std::thread error_reader([&] { result.err = read_all(err[0]); });
  result.out = read_all(out[0]);
  error_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

fixtures::CommandResult fixture_run(fixtures::ToolCommand command) {
  auto outcome = fixtures::run_to_completion(std::move(command));
  if (!std::holds_alternative<fixtures::CommandResult>(outcome)) std::abort();
  return std::get<fixtures::CommandResult>(std::move(outcome));
}

void BM_ExitAtOnce_Baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(baseline_run({"/bin/true"}));
}

void BM_ExitAtOnce_RunToCompletion(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fixture_run(fixtures::ToolCommand("/bin/true").timeout(std::chrono::seconds(10))));
  }
}

void BM_Capture256MiBEach_Baseline(benchmark::State& state) {
  for (auto _ : state) {
    const BaselineResult result = baseline_run({"/bin/sh", "-c", kBothStreams});
    if (result.out.size() != kStreamBytes || result.err.size() != kStreamBytes) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kStreamBytes);
}

void BM_Capture256MiBEach_RunToCompletion(benchmark::State& state) {
  for (auto _ : state) {
    const fixtures::CommandResult result =
        fixture_run(fixtures::ToolCommand("/bin/sh").args({"-c", kBothStreams}));
    if (result.standard_output.size() != kStreamBytes ||
        result.standard_error.size() != kStreamBytes) {
      std::abort();
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * kStreamBytes);
}

// Reported as a counter: the mean time past the limit, in milliseconds.
void BM_TimeLimitOvershoot_RunToCompletion(benchmark::State& state) {
  constexpr auto kLimit = std::chrono::milliseconds(200);
  double overshoot_ms = 0;
  double worst_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const fixtures::CommandResult result =
        fixture_run(fixtures::ToolCommand("/bin/sleep").args({"10"}).timeout(kLimit));
    const double past =
        std::chrono::duration<double, std::milli>(Clock::now() - start - kLimit).count();
    if (result.exit_code) std::abort();  // it must have been ended at the limit
    overshoot_ms += past;
    worst_ms = std::max(worst_ms, past);
  }
  state.counters["overshoot_ms"] =
      benchmark::Counter(overshoot_ms, benchmark::Counter::kAvgIterations);
  state.counters["worst_overshoot_ms"] = worst_ms;
}

// The first benchmark of the binary otherwise pays for a cold start.
BENCHMARK(BM_ExitAtOnce_Baseline)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_ExitAtOnce_RunToCompletion)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinWarmUpTime(1);
BENCHMARK(BM_Capture256MiBEach_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Capture256MiBEach_RunToCompletion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_TimeLimitOvershoot_RunToCompletion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
