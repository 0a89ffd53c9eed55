// One line per case: "test NAME ... ok".
#include "console_text.h"
#include "formatter.h"

namespace runner {
namespace {

std::string verdict_text(const CaseEnd& end, bool color) {
  switch (end.verdict) {
    case Verdict::ok:
      return painted("ok", Paint::green, color);
    case Verdict::failed:
      return painted("FAILED", Paint::red, color);
    case Verdict::ignored:
      break;
  }
  const std::string text = end.message ? "ignored, " + *end.message : "ignored";
  return painted(text, Paint::yellow, color);
}

class PrettyFormatter final : public Formatter {
 public:
  PrettyFormatter(std::ostream& out, FormatterSettings settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t case_count) override {
    out_ << "\nrunning " << count_of(case_count, "test") << '\n' << std::flush;
  }

  // One case at a time: the name goes out first, so that a hanging case shows.
  void case_started(const TestCaseEntry& entry) override {
    if (settings_.single_thread) out_ << "test " << entry.name << " ... " << std::flush;
  }

  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) override {
    out_ << "test " << entry.name << " has been running for over " << running.count()
         << " seconds\n"
         << std::flush;
  }

  void case_ended(const CaseEnd& end) override {
    if (!settings_.single_thread) out_ << "test " << end.entry->name << " ... ";
    out_ << verdict_text(end, settings_.color) << '\n' << std::flush;
    failures_.record(end);
  }

  void run_ended(const Totals& totals) override {
    failures_.write(out_);
    write_result_line(out_, totals, settings_.color);
  }

 private:
  std::ostream& out_;
  FormatterSettings settings_;
  FailureLog failures_;
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(std::ostream& out, FormatterSettings settings) {
  return std::make_unique<PrettyFormatter>(out, settings);
}

}  // namespace runner
