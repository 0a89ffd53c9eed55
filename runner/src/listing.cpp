/*
 * Writes what --list prints for a selection. json gets discovery events; terse gets plain "NAME:
 * test" lines; pretty and junit get the same lines followed by a count summary. Every format lists
 * the cases in selection order and flushes the stream at the end.
 */
#include "listing.h"

#include <algorithm>
#include <string>

#include "console_text.h"
#include "utf8/json.h"

namespace runner {
namespace {

// With the count, a blank line separates names from the summary only when there is at least one
// case, so an empty selection prints just "0 tests, 0 benchmarks"-style count text.
void write_plain(std::ostream& out, const Selection& selection, bool with_count) {
  for (const PlannedCase& planned : selection.cases) out << planned.entry->name << ": test\n";
  if (!with_count) return;
  if (!selection.cases.empty()) out << '\n';
  out << count_of(selection.cases.size(), "test") << ", 0 benchmarks\n";
}

// A case reads as ignored here when planned.runs is false. A missing reason becomes an empty
// ignore_message string rather than being left out.
std::string discovered_event(const PlannedCase& planned) {
  const TestCaseEntry& entry = *planned.entry;
  const SourceSpan& at = entry.source;
  return R"({ "type": "test", "event": "discovered", "name": )" + utf8::json_string(entry.name) +
         R"(, "ignore": )" + (planned.runs ? "false" : "true") + R"(, "ignore_message": )" +
         utf8::json_string(entry.reason.value_or("")) + R"(, "source_path": )" +
         utf8::json_string(at.file) + R"(, "start_line": )" + std::to_string(at.start_line) +
         R"(, "start_col": )" + std::to_string(at.start_column) + R"(, "end_line": )" +
         std::to_string(at.end_line) + R"(, "end_col": )" + std::to_string(at.end_column) + " }";
}

// Discovery events: the cases with where they are defined, for editors and CI.
void write_json(std::ostream& out, const Selection& selection) {
  out << R"({ "type": "suite", "event": "discovery" })" << '\n';
  for (const PlannedCase& planned : selection.cases) out << discovered_event(planned) << '\n';
  // Counts the cases whose runs flag is false, the same ones the discovered events mark as
  // ignored; tests and total both carry the full case count.
  const auto ignored = std::ranges::count(selection.cases, false, &PlannedCase::runs);
  const std::string count = std::to_string(selection.cases.size());
  out << R"({ "type": "suite", "event": "completed", "tests": )" << count
      << R"(, "benchmarks": 0, "total": )" << count << R"(, "ignored": )" << ignored << " }\n";
}

}  // namespace

void write_listing(std::ostream& out, const Selection& selection, OutputFormat format) {
  switch (format) {
    case OutputFormat::json:
      write_json(out, selection);
      break;
    case OutputFormat::terse:
      write_plain(out, selection, false);
      break;
    // junit has no listing form of its own and shares pretty's plain list with its count.
    case OutputFormat::pretty:
    case OutputFormat::junit:
      write_plain(out, selection, true);
      break;
  }
  out << std::flush;
}

}  // namespace runner
