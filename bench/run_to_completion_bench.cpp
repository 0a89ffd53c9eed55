// run_to_completion against the least a run needs, measured in the same
// process and run:
//   overhead per run of a child that exits at once, against a bare
//   posix_spawn + waitpid (the floor) and the same with pipes and fresh
//   reader threads, all three taken in turn,
//   capture throughput with 256 MiB on each stream, against a plain reader
//   that reads straight into a realloc-grown buffer,
//   what a process left holding the pipes costs (against the same shell
//   exiting cleanly),
//   how far a 200 ms and a 3 s time limit are overshot.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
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

// A buffer that a plain C reader grows with realloc (glibc moves large blocks
// with mremap, without copying them).
class ReallocBuffer {
 public:
  ReallocBuffer() = default;
  ReallocBuffer(const ReallocBuffer&) = delete;
  ReallocBuffer& operator=(const ReallocBuffer&) = delete;
  ~ReallocBuffer() { std::free(bytes_); }

  // Reads fd to its end straight into the spare room.
  void read_all(int fd) {
    for (;;) {
      if (room_ - used_ < kStep) {
        room_ = room_ == 0 ? kStep : room_ * 2;
        bytes_ = static_cast<char*>(std::realloc(bytes_, room_));
        if (bytes_ == nullptr) std::abort();
      }
      const ssize_t got = ::read(fd, bytes_ + used_, room_ - used_);
      if (got > 0) {
        used_ += static_cast<std::size_t>(got);
      } else if (got == 0 || errno != EINTR) {
        return;
      }
    }
  }
  std::size_t size() const noexcept { return used_; }

 private:
  static constexpr std::size_t kStep = 64 * 1024;
  char* bytes_ = nullptr;
  std::size_t room_ = 0;
  std::size_t used_ = 0;
};

struct BaselineResult {
  int status = 0;
  ReallocBuffer out;
  ReallocBuffer err;
};

// Three pipes, posix_spawn with the ends on 0-2, one blocking reader per
// stream (this thread and one more), waitpid.
void baseline_run(const std::vector<std::string>& argv_texts, BaselineResult& result) {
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
  std::thread error_reader([&] { result.err.read_all(err[0]); });
  result.out.read_all(out[0]);
  error_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
}

// The floor: posix_spawn and waitpid, nothing else.
int bare_run(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

fixtures::CommandResult fixture_run(fixtures::ToolCommand command) {
  auto outcome = fixtures::run_to_completion(std::move(command));
  if (!std::holds_alternative<fixtures::CommandResult>(outcome)) std::abort();
  return std::get<fixtures::CommandResult>(std::move(outcome));
}

// One run of a child that exits at once, three ways within each iteration:
// the floor, pipes with fresh reader threads, and run_to_completion. Taking
// them side by side exposes all three to the same noise, which on a shared
// machine moves single benchmarks by more than the differences measured here;
// their order is shuffled per iteration, since each run leaves work behind
// (the last child's teardown) that slows whichever comes next.
// Counters: the median of each (microseconds) and the ratios to the floor.
void BM_ExitAtOnce_PairedWithFloor(benchmark::State& state) {
  enum Way { kFloor, kFreshReaders, kRunToCompletion };
  std::vector<double> took[3];
  std::array<Way, 3> order{kFloor, kFreshReaders, kRunToCompletion};
  std::mt19937 shuffler(16);
  for (auto _ : state) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const Way way : order) {
      const auto start = Clock::now();
      switch (way) {
        case kFloor:
          benchmark::DoNotOptimize(bare_run("/bin/true"));
          break;
        case kFreshReaders: {
          BaselineResult result;
          baseline_run({"/bin/true"}, result);
          benchmark::DoNotOptimize(result.status);
          break;
        }
        case kRunToCompletion:
          benchmark::DoNotOptimize(
              fixture_run(fixtures::ToolCommand("/bin/true").timeout(std::chrono::seconds(10))));
          break;
      }
      const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      took[way].push_back(micros);
      if (way == kRunToCompletion) state.SetIterationTime(micros / 1e6);
    }
  }
  const auto median = [](std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  const double floor = median(took[kFloor]);
  const double readers = median(took[kFreshReaders]);
  const double run = median(took[kRunToCompletion]);
  state.counters["floor_us"] = floor;
  state.counters["fresh_readers_us"] = readers;
  state.counters["run_us"] = run;
  state.counters["fresh_readers_ratio"] = readers / floor;
  state.counters["run_ratio"] = run / floor;
}

void BM_Capture256MiBEach_ReallocReader(benchmark::State& state) {
  for (auto _ : state) {
    BaselineResult result;
    baseline_run({"/bin/sh", "-c", kBothStreams}, result);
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

// Reported as counters: the mean and worst time past the limit (the argument,
// in milliseconds), in milliseconds; the child's start (about 2 ms here) is
// counted in. 3000 is the live-start case's limit.
void BM_TimeLimitOvershoot_RunToCompletion(benchmark::State& state) {
  const auto kLimit = std::chrono::milliseconds(state.range(0));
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

// A shell that exits at once, cleanly or leaving a process in its group
// that holds both pipes for 30 s: the difference is what a leak costs a run.
void BM_ShellExits_Clean(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture_run(fixtures::ToolCommand("/bin/sh").args({"-c", "exit 0"})));
  }
}

void BM_ShellExits_LeavingAProcess(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fixture_run(fixtures::ToolCommand("/bin/sh").args({"-c", "sleep 30 & exit 0"})));
  }
}

// The first benchmark of the binary otherwise pays for a cold start.
BENCHMARK(BM_ExitAtOnce_PairedWithFloor)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->MinTime(3)
    ->MinWarmUpTime(1);
BENCHMARK(BM_Capture256MiBEach_ReallocReader)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Capture256MiBEach_RunToCompletion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ShellExits_Clean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellExits_LeavingAProcess)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_TimeLimitOvershoot_RunToCompletion)
    ->Unit(benchmark::kMillisecond)
    ->Arg(200)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_TimeLimitOvershoot_RunToCompletion)
    ->Unit(benchmark::kMillisecond)
    ->Arg(3000)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
