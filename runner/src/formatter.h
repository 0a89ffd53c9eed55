#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

#include "events.h"
#include "options.h"

namespace runner {

// Receives the events of a run, all from the one thread that reports.
class Formatter {
 public:
  virtual ~Formatter() = default;

  // `shuffle_seed` when the cases run in a shuffled order.
  virtual void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_started(const TestCaseEntry& entry) = 0;
  virtual void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) = 0;
  virtual void case_ended(const CaseEnd& end) = 0;
  virtual void run_ended(const Totals& totals) = 0;
};

// When a case's duration is worth a colour (--report-time).
struct TimeThreshold {
  Seconds warn{0.5};
  Seconds critical{1.0};
};

struct FormatterSettings {
  bool color = false;
  bool single_thread = false;  // cases run one after another
  bool report_time = false;    // durations beside the verdicts (pretty)
  bool show_output = false;    // a successes section at the end (pretty, terse)
  // What the cases report (failure texts, diagnoses, the tool's output) goes
  // through terminal_safe: the report goes to a terminal (pretty, terse).
  bool terminal_safe = false;
  TimeThreshold time_threshold{};
};

std::unique_ptr<Formatter> make_pretty_formatter(std::ostream& out, FormatterSettings settings);
std::unique_ptr<Formatter> make_terse_formatter(std::ostream& out, FormatterSettings settings);
std::unique_ptr<Formatter> make_json_formatter(std::ostream& out);
std::unique_ptr<Formatter> make_junit_formatter(std::ostream& out);

std::unique_ptr<Formatter> make_formatter(OutputFormat format, std::ostream& out,
                                          FormatterSettings settings);

// One line per case ("ok NAME", "failed NAME", "ignored: REASON NAME"), with
// " <0.123s>" after a case that ran when `report_time`, as libtest writes its
// --logfile.
std::unique_ptr<Formatter> make_log_formatter(std::ostream& out, bool report_time);

// Hands every event to both, `first` first.
std::unique_ptr<Formatter> make_formatter_pair(std::unique_ptr<Formatter> first,
                                               std::unique_ptr<Formatter> second);

}  // namespace runner
