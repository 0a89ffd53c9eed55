#include "console_text.h"

#include <algorithm>

#include "decimal.h"

namespace runner {

std::string painted(std::string_view text, Paint paint, bool color) {
  if (!color) return std::string(text);
  std::string_view code = "\x1b[32m";
  if (paint == Paint::red) code = "\x1b[31m";
  if (paint == Paint::yellow) code = "\x1b[33m";
  return std::string(code) + std::string(text) + "\x1b[0m";
}

std::string count_of(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += 's';
  return text;
}

void FailureLog::record(const CaseEnd& end) {
  if (end.verdict != Verdict::failed) return;
  failures_.push_back({std::string(end.entry->name), end.message.value_or("")});
}

void FailureLog::write(std::ostream& out) const {
  if (failures_.empty()) return;
  std::vector<Failure> sorted = failures_;
  std::ranges::stable_sort(sorted, {}, &Failure::name);
  out << "\nfailures:\n\n";
  for (const Failure& failure : sorted) {
    out << "---- " << failure.name << " stdout ----\n" << failure.text << "\n\n";
  }
  out << "failures:\n";
  for (const Failure& failure : sorted) out << "    " << failure.name << '\n';
}

void write_result_line(std::ostream& out, const Totals& totals, bool color) {
  const std::string status =
      totals.success() ? painted("ok", Paint::green, color) : painted("FAILED", Paint::red, color);
  out << "\ntest result: " << status << ". " << totals.passed << " passed; " << totals.failed
      << " failed; " << totals.ignored << " ignored; 0 measured; " << totals.filtered_out
      << " filtered out; finished in " << fixed_decimal(totals.time.count(), 2) << "s\n\n"
      << std::flush;
}

}  // namespace runner
