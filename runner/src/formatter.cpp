/*
 * Picks the formatter for the chosen output format, with pretty as the fallback. Adds two more: a
 * log that writes one flushed line per ended case, and a pair that forwards every event to two
 * formatters. LogFormatter ignores the start and long-running events.
 */
#include "formatter.h"

#include "console_text.h"

namespace runner {
namespace {

class LogFormatter final : public Formatter {
 public:
  LogFormatter(std::ostream& out, bool report_time) : out_(out), report_time_(report_time) {}

  void run_started(std::size_t, std::optional<std::uint64_t>) override {}
  void case_started(const TestCaseEntry&) override {}
  void case_running_long(const TestCaseEntry&, std::chrono::seconds) override {}

  void case_ended(const CaseEnd& end) override {
    switch (end.verdict) {
      case Verdict::ok:
        out_ << "ok ";
        break;
      case Verdict::failed:
        out_ << (end.time_limit_exceeded ? "failed (time limit exceeded) " : "failed ");
        break;
      case Verdict::ignored:
        // An ignored case shows its reason when it has one, as in "ignored: needs network name".
        out_ << (end.message ? "ignored: " + *end.message + " " : std::string("ignored "));
        break;
    }
    out_ << end.entry->name;
    // Only cases that ran get a time; a 0.1234s pass prints as "ok name <0.123s>".
    if (report_time_ && end.verdict != Verdict::ignored)
      out_ << " <" << duration_text(end.time) << '>';
    // Each line is flushed, so it is already written if the run stops before its end.
    out_ << '\n' << std::flush;
  }

  // Only flushes; this format writes no totals.
  void run_ended(const Totals&) override { out_ << std::flush; }

 private:
  std::ostream& out_;
  bool report_time_;
};

class FormatterPair final : public Formatter {
 public:
  FormatterPair(std::unique_ptr<Formatter> first, std::unique_ptr<Formatter> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void run_started(std::size_t count, std::optional<std::uint64_t> seed) override {
    // In every method the first formatter gets the event before the second.
    first_->run_started(count, seed);
    second_->run_started(count, seed);
  }
  void case_started(const TestCaseEntry& entry) override {
    first_->case_started(entry);
    second_->case_started(entry);
  }
  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) override {
    first_->case_running_long(entry, running);
    second_->case_running_long(entry, running);
  }
  void case_ended(const CaseEnd& end) override {
    first_->case_ended(end);
    second_->case_ended(end);
  }
  void run_ended(const Totals& totals) override {
    first_->run_ended(totals);
    second_->run_ended(totals);
  }

 private:
  std::unique_ptr<Formatter> first_;
  std::unique_ptr<Formatter> second_;
};

}  // namespace

std::unique_ptr<Formatter> make_formatter(OutputFormat format, std::ostream& out,
                                          FormatterSettings settings) {
  switch (format) {
    case OutputFormat::terse:
      return make_terse_formatter(out, settings);
    case OutputFormat::json:
      return make_json_formatter(out);
    case OutputFormat::junit:
      return make_junit_formatter(out);
    case OutputFormat::pretty:
      break;
  }
  // Placed after the switch, so a value outside the listed formats also gets the pretty formatter.
  return make_pretty_formatter(out, settings);
}

std::unique_ptr<Formatter> make_log_formatter(std::ostream& out, bool report_time) {
  return std::make_unique<LogFormatter>(out, report_time);
}

std::unique_ptr<Formatter> make_formatter_pair(std::unique_ptr<Formatter> first,
                                               std::unique_ptr<Formatter> second) {
  return std::make_unique<FormatterPair>(std::move(first), std::move(second));
}

}  // namespace runner
