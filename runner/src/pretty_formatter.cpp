// One line per case: "test NAME ... ok".
#include "console_text.h"
#include "formatter.h"

namespace runner {
namespace {

// The ignored verdict falls out of the switch so its optional reason can follow it, e.g. "ignored,
// needs network" in yellow.
std::string verdict_text(const CaseEnd& end, bool color) {
  switch (end.verdict) {
    case Verdict::ok:
      return painted("ok", Paint::green, color);
    case Verdict::failed:
      // A failed case that ran past its time limit says so in the same red word.
      return painted(end.time_limit_exceeded ? "FAILED (time limit exceeded)" : "FAILED",
                     Paint::red, color);
    case Verdict::ignored:
      break;
  }
  const std::string text = end.message ? "ignored, " + *end.message : "ignored";
  return painted(text, Paint::yellow, color);
}

class PrettyFormatter final : public Formatter {
 public:
  PrettyFormatter(std::ostream& out, FormatterSettings settings)
      : out_(out), settings_(settings), results_(settings.terminal_safe) {}

  void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override {
    out_ << running_line(case_count, shuffle_seed) << std::flush;
  }

  // One case at a time: the name goes out first, so that a hanging case shows.
  void case_started(const TestCaseEntry& entry) override {
    if (settings_.single_thread) out_ << "test " << entry.name << " ... " << std::flush;
  }

  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) override {
    // A full line of its own naming the case, since with several threads that case's verdict line
    // comes later.
    out_ << "test " << entry.name << " has been running for over " << running.count()
         << " seconds\n"
         << std::flush;
  }

  void case_ended(const CaseEnd& end) override {
    // With several threads case_started printed nothing, so name and verdict go out together here,
    // keeping each case on one line even when cases end out of order.
    if (!settings_.single_thread) out_ << "test " << end.entry->name << " ... ";
    out_ << verdict_text(end, settings_.color) << time_text(end) << '\n' << std::flush;
    results_.record(end);
  }

  void run_ended(const Totals& totals) override {
    // Captured output of passing cases comes first, and only with --show-output; failure details
    // and time-limit failures are written only when at least one case failed.
    if (settings_.show_output) results_.write_successes(out_);
    if (totals.failed > 0) {
      if (results_.has_failures()) results_.write_failures(out_);
      results_.write_time_failures(out_);
    }
    write_result_line(out_, totals, settings_.color);
  }

 private:
  // " <0.123s>" after a case that ran, with --report-time.
  std::string time_text(const CaseEnd& end) const {
    // Ignored cases did not run, so they get no time even with --report-time.
    if (!settings_.report_time || end.verdict == Verdict::ignored) return "";
    const std::string text = " <" + duration_text(end.time) + ">";
    const TimeThreshold& threshold = settings_.time_threshold;
    // Red at or over critical, else yellow at or over warn: with warn 500 ms and critical 1000 ms,
    // 0.7 s is yellow and 1.2 s red.
    if (end.time >= threshold.critical) return painted(text, Paint::red, settings_.color);
    if (end.time >= threshold.warn) return painted(text, Paint::yellow, settings_.color);
    return text;
  }

  std::ostream& out_;
  FormatterSettings settings_;
  ResultLog results_;
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(std::ostream& out, FormatterSettings settings) {
  return std::make_unique<PrettyFormatter>(out, settings);
}

}  // namespace runner
