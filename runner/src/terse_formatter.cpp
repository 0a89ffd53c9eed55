// One character per case: '.' passed, 'i' ignored; a failed case gets a line
// of its own ("NAME --- FAILED") so that it shows at once.
#include <vector>

#include "console_text.h"
#include "formatter.h"

namespace runner {
namespace {

// Lines are broken regularly so that line-buffered readers see progress; 88
// marks leave room for a count like " 11704/12853" within 100 columns.
constexpr std::size_t kMaxColumn = 88;

class TerseFormatter final : public Formatter {
 public:
  TerseFormatter(std::ostream& out, FormatterSettings settings)
      : out_(out), settings_(settings), results_(settings.terminal_safe) {}

  void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override {
    total_ = case_count;
    out_ << running_line(case_count, shuffle_seed) << std::flush;
  }

  void case_started(const TestCaseEntry&) override {}

  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) override {
    out_ << "test " << entry.name << " has been running for over " << running.count()
         << " seconds\n"
         << std::flush;
  }

  void case_ended(const CaseEnd& end) override {
    switch (end.verdict) {
      case Verdict::ok:
        mark(painted(".", Paint::green, settings_.color));
        break;
      case Verdict::ignored:
        mark(painted("i", Paint::yellow, settings_.color));
        ignored_.push_back(end);
        break;
      case Verdict::failed:
        // The marks so far end their line with the progress; a line of none is left out.
        if (column_ != 0) progress();
        ++reported_;
        out_ << end.entry->name << " --- " << painted("FAILED", Paint::red, settings_.color)
             << '\n';
        break;
    }
    out_ << std::flush;
    results_.record(end);
  }

  void run_ended(const Totals& totals) override {
    if (settings_.show_output) results_.write_successes(out_);
    // A case that failed only by its time is counted but listed nowhere, as in libtest.
    if (totals.failed > 0) results_.write_failures(out_);
    write_result_line(out_, totals, settings_.color);
    // One case run and it was ignored: say why.
    if (total_ == 1 && ignored_.size() == 1 && ignored_.front().message) {
      out_ << "test: " << ignored_.front().entry->name
           << ", ignore_message: " << *ignored_.front().message << "\n\n"
           << std::flush;
    }
  }

 private:
  void mark(const std::string& text) {
    out_ << text;
    ++reported_;
    ++column_;
    if (column_ % kMaxColumn == kMaxColumn - 1) progress();
  }

  void progress() {
    out_ << ' ' << reported_ << '/' << total_ << '\n';
    column_ = 0;
  }

  std::ostream& out_;
  FormatterSettings settings_;
  ResultLog results_;
  std::vector<CaseEnd> ignored_;
  std::size_t total_ = 0;
  std::size_t reported_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(std::ostream& out, FormatterSettings settings) {
  return std::make_unique<TerseFormatter>(out, settings);
}

}  // namespace runner
