// How cases are started, run side by side, watched and stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formatter.h"
#include "scheduler.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;

// Shared by the cases of one test; reset at its start.
std::mutex g_mutex;
std::condition_variable g_changed;
int g_running = 0;
int g_peak = 0;
bool g_warned = false;
bool g_released = false;
bool g_failure_reported = false;
std::vector<std::thread::id> g_case_threads;
std::atomic<bool> g_stop{false};

void reset_shared_state() {
  const std::lock_guard lock(g_mutex);
  g_running = g_peak = 0;
  g_warned = g_released = g_failure_reported = false;
  g_case_threads.clear();
  g_stop = false;
}

using Clock = std::chrono::steady_clock;

// Records the events as "kind:name" lines, and when each case was started; a
// long-running warning wakes waiting cases.
class RecordingFormatter final : public runner::Formatter {
 public:
  std::vector<std::string> events;
  std::map<std::string, Clock::time_point, std::less<>> started_at;
  runner::Totals totals;

  void run_started(std::size_t count, std::optional<std::uint64_t>) override {
    events.push_back("run:" + std::to_string(count));
  }
  void case_started(const runner::TestCaseEntry& entry) override {
    events.push_back("start:" + std::string(entry.name));
    started_at.emplace(entry.name, Clock::now());
  }
  void case_running_long(const runner::TestCaseEntry& entry, std::chrono::seconds) override {
    events.push_back("long:" + std::string(entry.name));
    const std::lock_guard lock(g_mutex);
    g_warned = true;
    g_changed.notify_all();
  }
  void case_ended(const runner::CaseEnd& end) override {
    events.push_back("end:" + std::string(end.entry->name));
    if (end.verdict != runner::Verdict::failed) return;
    const std::lock_guard lock(g_mutex);
    g_failure_reported = true;
    g_changed.notify_all();
  }
  void run_ended(const runner::Totals& ended) override {
    events.emplace_back("done");
    totals = ended;
  }
};

// Holds its thread until the test releases the cases, so that the number
// running at once can only grow as far as the runner lets it.
runner::RunOutcome holds_until_released() noexcept {
  std::unique_lock lock(g_mutex);
  g_peak = std::max(g_peak, ++g_running);
  g_case_threads.push_back(std::this_thread::get_id());
  g_changed.notify_all();
  g_changed.wait_for(lock, 10s, [] { return g_released; });
  --g_running;
  return {};
}

// Releases the cases once `count` run at once, after giving one too many the
// time to start; with fewer at once it releases them after a long wait.
std::jthread release_when_running(int count) {
  return std::jthread([count] {
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, 10s, [&] { return g_running >= count; });
    lock.unlock();
    std::this_thread::sleep_for(100ms);
    lock.lock();
    g_released = true;
    g_changed.notify_all();
  });
}

runner::RunOutcome waits_for_warning() noexcept {
  std::unique_lock lock(g_mutex);
  runner::RunOutcome outcome;
  if (!g_changed.wait_for(lock, 10s, [] { return g_warned; }))
    outcome.failure_text = "no warning came";
  return outcome;
}

runner::RunOutcome sleeps_briefly() noexcept {
  std::this_thread::sleep_for(50ms);
  return {};
}

runner::RunOutcome requests_stop() noexcept {
  g_stop = true;
  return {};
}

bool stop_requested() noexcept {
  return g_stop.load();
}

// Ends only once a failure has been reported: still running when it is.
runner::RunOutcome outlasts_failure() noexcept {
  std::unique_lock lock(g_mutex);
  runner::RunOutcome outcome;
  if (!g_changed.wait_for(lock, 10s, [] { return g_failure_reported; })) {
    outcome.failure_text = "no failure was reported";
  }
  return outcome;
}

runner::RunOutcome fails() noexcept {
  runner::RunOutcome outcome;
  outcome.failure_text = "no";
  return outcome;
}

Clock::time_point g_long_ended;
std::vector<Clock::time_point> g_short_starts;

// Stays until a shorter case has started, so that only the head start can have held that one back.
runner::RunOutcome long_case_waits_for_a_short_one() noexcept {
  std::unique_lock lock(g_mutex);
  runner::RunOutcome outcome;
  if (!g_changed.wait_for(lock, 10s, [] { return !g_short_starts.empty(); })) {
    outcome.failure_text = "no short case started";
  }
  return outcome;
}

runner::RunOutcome long_case_ends_at_once() noexcept {
  const std::lock_guard lock(g_mutex);
  g_long_ended = Clock::now();
  return {};
}

runner::RunOutcome short_case() noexcept {
  const std::lock_guard lock(g_mutex);
  g_short_starts.push_back(Clock::now());
  g_changed.notify_all();
  return {};
}

runner::ScheduleSettings schedule(std::size_t threads,
                                  std::chrono::steady_clock::duration long_running_after) {
  runner::ScheduleSettings settings;
  settings.threads = threads;
  settings.long_running_after = long_running_after;
  settings.stop_requested = &stop_requested;
  return settings;
}

runner::TestCaseEntry entry(std::string_view name, runner::RunFunction run) {
  runner::TestCaseEntry made;
  made.name = name;
  made.run = run;
  return made;
}

runner::TestCaseEntry long_entry(std::string_view name, runner::RunFunction run) {
  runner::TestCaseEntry made = entry(name, run);
  made.expected_time = 3s;
  return made;
}

runner::Selection select_all(std::span<const runner::TestCaseEntry> registry) {
  runner::Selection selection;
  for (const auto& made : registry) selection.cases.push_back({&made, true});
  return selection;
}

TEST(Scheduler, RunsUpToTheThreadCountAtOnceOnWorkerThreadsInRegistryOrder) {
  reset_shared_state();
  const std::array registry = {
      entry("c1", holds_until_released), entry("c2", holds_until_released),
      entry("c3", holds_until_released), entry("c4", holds_until_released),
      entry("c5", holds_until_released), entry("c6", holds_until_released),
  };
  RecordingFormatter formatter;
  const std::jthread releaser = release_when_running(3);
  const runner::Totals totals =
      runner::run_cases(select_all(registry), formatter, schedule(3, 60s));

  EXPECT_EQ(totals.passed, 6u);
  EXPECT_EQ(g_peak, 3);
  EXPECT_EQ(std::ranges::count(g_case_threads, std::this_thread::get_id()), 0);
  std::vector<std::string> starts;
  std::ranges::copy_if(formatter.events, std::back_inserter(starts),
                       [](const std::string& event) { return event.starts_with("start:"); });
  EXPECT_EQ(starts, (std::vector<std::string>{"start:c1", "start:c2", "start:c3", "start:c4",
                                              "start:c5", "start:c6"}));
  EXPECT_EQ(formatter.events.front(), "run:6");
  EXPECT_EQ(formatter.events.back(), "done");
}

TEST(Scheduler, WarnsOnceAboutALongCaseWhenSeveralRun) {
  reset_shared_state();
  const std::array registry = {entry("lingers", waits_for_warning)};
  RecordingFormatter formatter;
  const runner::Totals totals =
      runner::run_cases(select_all(registry), formatter, schedule(2, 10ms));

  EXPECT_EQ(totals.passed, 1u);
  EXPECT_EQ(formatter.events, (std::vector<std::string>{"run:1", "start:lingers", "long:lingers",
                                                        "end:lingers", "done"}));
}

// One case at a time: its name is on screen already, so no warning is needed.
TEST(Scheduler, NoWarningWithOneThread) {
  reset_shared_state();
  const std::array registry = {entry("naps", sleeps_briefly)};
  RecordingFormatter formatter;
  runner::run_cases(select_all(registry), formatter, schedule(1, 1ms));
  EXPECT_EQ(std::ranges::count(formatter.events, "long:naps"), 0);
}

TEST(Scheduler, StartsNothingOnceStopped) {
  reset_shared_state();
  const std::array registry = {entry("stops", requests_stop), entry("after1", sleeps_briefly),
                               entry("after2", sleeps_briefly)};
  RecordingFormatter formatter;
  const runner::Totals totals =
      runner::run_cases(select_all(registry), formatter, schedule(1, 60s));

  EXPECT_EQ(formatter.events,
            (std::vector<std::string>{"run:3", "start:stops", "end:stops", "done"}));
  EXPECT_TRUE(totals.interrupted);
  EXPECT_FALSE(totals.success());
  EXPECT_EQ(totals.reported(), 1u);
}

// --fail-fast: the cases already running finish and are reported; no new one starts.
TEST(Scheduler, FailFastStartsNothingAfterAFailure) {
  reset_shared_state();
  const std::array registry = {entry("outlasts", outlasts_failure), entry("fails", fails),
                               entry("after1", sleeps_briefly), entry("after2", sleeps_briefly)};
  RecordingFormatter formatter;
  runner::ScheduleSettings settings = schedule(2, 60s);
  settings.fail_fast = true;
  const runner::Totals totals = runner::run_cases(select_all(registry), formatter, settings);

  EXPECT_EQ(formatter.events, (std::vector<std::string>{"run:4", "start:outlasts", "start:fails",
                                                        "end:fails", "end:outlasts", "done"}));
  EXPECT_EQ(totals.passed, 1u);
  EXPECT_EQ(totals.failed, 1u);
  EXPECT_TRUE(totals.stopped_early);
  EXPECT_FALSE(totals.interrupted);
}

// The long case's start is what the run's wall time depends on: shorter cases
// wait out its head start, even with threads free for them.
TEST(Scheduler, ShorterCasesWaitOutTheHeadStartOfALongOne) {
  reset_shared_state();
  g_short_starts.clear();
  const std::array registry = {long_entry("long", long_case_waits_for_a_short_one),
                               entry("short1", short_case), entry("short2", short_case)};
  RecordingFormatter formatter;
  runner::ScheduleSettings settings = schedule(3, 60s);
  settings.long_case_head_start = 300ms;
  const runner::Totals totals = runner::run_cases(select_all(registry), formatter, settings);

  EXPECT_EQ(totals.passed, 3u);
  ASSERT_EQ(g_short_starts.size(), 2u);
  // Measured from before the runner started the long case: its thread may be slow to start.
  for (const Clock::time_point started : g_short_starts) {
    EXPECT_GE(started - formatter.started_at.at("long"), 300ms);
  }
}

// Once the long case has ended there is nothing to give a head start to.
TEST(Scheduler, HeadStartEndsWithTheLongCase) {
  reset_shared_state();
  g_short_starts.clear();
  const std::array registry = {long_entry("long", long_case_ends_at_once),
                               entry("short", short_case)};
  RecordingFormatter formatter;
  runner::ScheduleSettings settings = schedule(2, 60s);
  settings.long_case_head_start = 20s;
  const Clock::time_point began = Clock::now();
  const runner::Totals totals = runner::run_cases(select_all(registry), formatter, settings);

  EXPECT_EQ(totals.passed, 2u);
  EXPECT_LT(Clock::now() - began, 10s);
  ASSERT_EQ(g_short_starts.size(), 1u);
  EXPECT_GE(g_short_starts.front(), g_long_ended);
}

}  // namespace
}  // namespace runner_test
