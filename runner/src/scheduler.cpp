/*
 * Runs planned cases on a jthread each while the calling thread does all reporting. run starts
 * cases in order until the thread limit, a stop, fail-fast after a failure, or a hold on the next
 * case intervenes, then waits in await_one for one result or a deadline. Workers only call the
 * case and push a Finished into results_; the calling thread joins that worker, judges the outcome
 * and counts it in report, so Totals and the formatter are touched from one thread only.
 */
#include "scheduler.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "case_call.h"
#include "result_queue.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

class Scheduler {
 public:
  Scheduler(const Selection& selection, Formatter& formatter, const ScheduleSettings& settings)
      : selection_(selection), formatter_(formatter), settings_(settings) {
    totals_.filtered_out = selection.filtered_out;
    // No reallocation while threads are being added: a failed move would leave one unjoined.
    running_.reserve(std::min<std::size_t>(settings.threads, selection.cases.size()));
  }

  Totals run() {
    const Clock::time_point began = Clock::now();
    formatter_.run_started(selection_.cases.size(), settings_.shuffle_seed);
    while (true) {
      while (running_.size() < settings_.threads && next_ < selection_.cases.size() &&
             !stopping() && !next_held_until()) {
        start(next_++);
      }
      // A hold never ends the loop, since it needs a longer case still in running_.
      if (running_.empty()) break;
      await_one();
    }
    totals_.interrupted = settings_.stop_requested();
    // Cases left unstarted mean an early stop only when no interrupt explains them, as with
    // fail-fast.
    totals_.stopped_early = next_ < selection_.cases.size() && !totals_.interrupted;
    totals_.time = Clock::now() - began;
    formatter_.run_ended(totals_);
    return totals_;
  }

 private:
  struct Running {
    std::size_t slot;
    Clock::time_point started;
    bool warned = false;
    std::jthread thread;
  };

  const TestCaseEntry& entry_at(std::size_t slot) const { return *selection_.cases[slot].entry; }

  // Until when the next case waits: while a running case that expects to take
  // longer makes its start, the shorter ones wait for it. Nothing once it may start.
  std::optional<Clock::time_point> next_held_until() const {
    std::optional<Clock::time_point> until;
    if (next_ >= selection_.cases.size()) return until;
    // Example: the next case expects 100 ms and a 5 s case started at t; with a 20 ms head start
    // the next waits until t+20 ms or until the long one leaves running_. Running cases expecting
    // no more than the next impose nothing; of several longer ones, the latest end wins.
    const std::chrono::milliseconds next_time = expected_time(selection_.cases[next_]);
    for (const Running& running : running_) {
      if (expected_time(selection_.cases[running.slot]) <= next_time) continue;
      const Clock::time_point end = running.started + settings_.long_case_head_start;
      if (!until || end > *until) until = end;
    }
    // A hold already past yields nothing, so it never blocks a start.
    if (until && Clock::now() >= *until) until.reset();
    return until;
  }

  bool stopping() const {
    return settings_.stop_requested() || (settings_.fail_fast && totals_.failed > 0);
  }

  void start(std::size_t slot) {
    const TestCaseEntry& entry = entry_at(slot);
    formatter_.case_started(entry);
    // A case that does not run still passes case_started, so the single-thread line gets its
    // verdict at once.
    if (!selection_.cases[slot].runs) {
      report(ignored_end(entry));
      return;
    }
    try {
      running_.push_back({slot, Clock::now(), false, std::jthread(&Scheduler::work, this, slot)});
    } catch (const std::system_error& error) {
      report(unstarted_end(entry,
                           std::string("could not start a thread for the case: ") + error.what(),
                           settings_.judging));
    }
  }

  // Runs on the case's own thread.
  void work(std::size_t slot) {
    const Clock::time_point began = Clock::now();
    RunOutcome outcome = call_case(entry_at(slot));
    results_.push({slot, std::move(outcome), Clock::now() - began});
  }

  void await_one() {
    std::optional<Clock::time_point> deadline = next_warning();
    if (const auto held_until = next_held_until();
        held_until && (!deadline || *held_until < *deadline)) {
      deadline = held_until;
    }
    std::optional<Finished> finished = results_.pop(deadline);
    // A timeout means a warning is due or a hold ended; warn_long_running handles the first, and
    // the outer loop retries starts for the second.
    if (!finished) {
      warn_long_running();
      return;
    }
    const auto done = std::ranges::find(running_, finished->slot, &Running::slot);
    // The worker's last act was the push, so join waits only for it to return.
    done->thread.join();
    running_.erase(done);
    report(judge(entry_at(finished->slot), std::move(finished->outcome), finished->time,
                 settings_.judging));
  }

  // Cases run one at a time report nothing while they run (their name is already shown).
  std::optional<Clock::time_point> next_warning() const {
    std::optional<Clock::time_point> earliest;
    if (settings_.threads < 2) return earliest;
    for (const Running& running : running_) {
      if (running.warned) continue;
      const Clock::time_point due = running.started + settings_.long_running_after;
      if (!earliest || due < *earliest) earliest = due;
    }
    return earliest;
  }

  void warn_long_running() {
    const Clock::time_point now = Clock::now();
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(settings_.long_running_after);
    for (Running& running : running_) {
      // Each case is warned at most once; warned also drops it from next_warning.
      if (running.warned || running.started + settings_.long_running_after > now) continue;
      running.warned = true;
      formatter_.case_running_long(entry_at(running.slot), after);
    }
  }

  // Counts before the formatter call, so the next stopping() check already sees a new failure.
  void report(const CaseEnd& end) {
    switch (end.verdict) {
      case Verdict::ok:
        ++totals_.passed;
        break;
      case Verdict::failed:
        ++totals_.failed;
        break;
      case Verdict::ignored:
        ++totals_.ignored;
        break;
    }
    formatter_.case_ended(end);
  }

  const Selection& selection_;
  Formatter& formatter_;
  const ScheduleSettings& settings_;
  Totals totals_;
  std::size_t next_ = 0;
  ResultQueue results_;
  std::vector<Running> running_;  // after results_: its threads are joined first
};

}  // namespace

Totals run_cases(const Selection& selection, Formatter& formatter,
                 const ScheduleSettings& settings) {
  return Scheduler(selection, formatter, settings).run();
}

}  // namespace runner
