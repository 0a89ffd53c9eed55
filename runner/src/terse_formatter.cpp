// One character per case: '.' passed, 'F' failed, 'i' ignored.
#include "console_text.h"
#include "formatter.h"

namespace runner {
namespace {

// Lines are broken regularly so that line-buffered readers see progress.
constexpr std::size_t kCharactersPerLine = 88;

class TerseFormatter final : public Formatter {
 public:
  TerseFormatter(std::ostream& out, FormatterSettings settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t case_count) override {
    total_ = case_count;
    out_ << "\nrunning " << count_of(case_count, "test") << '\n' << std::flush;
  }

  void case_started(const TestCaseEntry&) override {}

  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds running) override {
    out_ << "test " << entry.name << " has been running for over " << running.count()
         << " seconds\n"
         << std::flush;
  }

  void case_ended(const CaseEnd& end) override {
    out_ << mark(end.verdict);
    if (reported_ % kCharactersPerLine == kCharactersPerLine - 1) {
      out_ << ' ' << reported_ + 1 << '/' << total_ << '\n';
    }
    ++reported_;
    out_ << std::flush;
    failures_.record(end);
  }

  void run_ended(const Totals& totals) override {
    failures_.write(out_);
    write_result_line(out_, totals, settings_.color);
  }

 private:
  std::string mark(Verdict verdict) const {
    switch (verdict) {
      case Verdict::ok:
        return painted(".", Paint::green, settings_.color);
      case Verdict::failed:
        return painted("F", Paint::red, settings_.color);
      case Verdict::ignored:
        break;
    }
    return painted("i", Paint::yellow, settings_.color);
  }

  std::ostream& out_;
  FormatterSettings settings_;
  FailureLog failures_;
  std::size_t total_ = 0;
  std::size_t reported_ = 0;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(std::ostream& out, FormatterSettings settings) {
  return std::make_unique<TerseFormatter>(out, settings);
}

}  // namespace runner
