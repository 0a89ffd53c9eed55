/*
 * Builds the console report's pieces in libtest's layout. ResultLog collects each case's name and
 * block by verdict as cases end, then writes its sections after the run. painted adds ANSI colour
 * codes only when colour is on, and write_result_line prints the closing totals.
 */
#include "console_text.h"

#include <algorithm>

#include "decimal.h"
#include "utf8/terminal.h"

namespace runner {

std::string painted(std::string_view text, Paint paint, bool color) {
  if (!color) return std::string(text);
  // Green is the default, so any paint other than red or yellow comes out green.
  std::string_view code = "\x1b[32m";
  if (paint == Paint::red) code = "\x1b[31m";
  if (paint == Paint::yellow) code = "\x1b[33m";
  return std::string(code) + std::string(text) + "\x1b[0m";
}

std::string count_of(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  // Only a count of exactly 1 stays singular, so 0 gives "0 tests".
  if (count != 1) text += 's';
  return text;
}

std::string running_line(std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
  std::string line = "\nrunning " + count_of(count, "test");
  if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  return line + "\n";
}

std::string duration_text(Seconds time) {
  return fixed_decimal(time.count(), 3) + "s";
}

void ResultLog::record(const CaseEnd& end) {
  switch (end.verdict) {
    case Verdict::ok:
      successes_.push_back({std::string(end.entry->name), {}});
      return;
    case Verdict::failed:
      (end.time_limit_exceeded ? time_failures_ : failures_)
          .push_back({std::string(end.entry->name), end.block});
      return;
    case Verdict::ignored:
      return;
  }
}

void ResultLog::write_section(std::ostream& out, std::string_view heading,
                              const std::vector<Shown>& cases) const {
  std::vector<Shown> sorted = cases;
  // A copy is sorted, and stably, so equal names keep their recorded order and the log's own lists
  // are untouched.
  std::ranges::stable_sort(sorted, {}, &Shown::name);
  out << '\n' << heading << ":\n";
  std::string blocks;
  for (const Shown& shown : sorted) {
    // Passed cases record an empty block, so successes show only their headings and names.
    if (shown.block.empty()) continue;
    blocks.append("---- ").append(shown.name).append(" stdout ----\n");
    blocks.append(terminal_safe_blocks_ ? utf8::terminal_safe(shown.block) : shown.block)
        .append("\n");
  }
  if (!blocks.empty()) out << '\n' << blocks;
  out << '\n' << heading << ":\n";
  for (const Shown& shown : sorted) out << "    " << shown.name << '\n';
}

void ResultLog::write_successes(std::ostream& out) const {
  write_section(out, "successes", successes_);
}

void ResultLog::write_failures(std::ostream& out) const {
  write_section(out, "failures", failures_);
}

void ResultLog::write_time_failures(std::ostream& out) const {
  if (!time_failures_.empty()) write_section(out, "failures (time limit exceeded)", time_failures_);
}

void write_result_line(std::ostream& out, const Totals& totals, bool color) {
  const std::string status =
      totals.success() ? painted("ok", Paint::green, color) : painted("FAILED", Paint::red, color);
  // "0 measured" is fixed text, and the total time shows two places, so 1.5s prints as "1.50s".
  out << "\ntest result: " << status << ". " << totals.passed << " passed; " << totals.failed
      << " failed; " << totals.ignored << " ignored; 0 measured; " << totals.filtered_out
      << " filtered out; finished in " << fixed_decimal(totals.time.count(), 2) << "s\n\n"
      << std::flush;
}

}  // namespace runner
