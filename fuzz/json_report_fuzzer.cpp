// The JSON report: whatever bytes a case's name, failure text and block hold,
// every line is one valid JSON object to a strict parser, and the texts in it
// decode back to the lossy-decoded bytes.
#include <nlohmann/json.hpp>
#include <sstream>

#include "formatter.h"
#include "reference_utf8.h"
#include "report_input.h"

namespace {

// Fails unless the event holds `key` as a string equal to the reference lossy decoding of `bytes`;
// the containment check comes first, so the lookup never runs on a missing key, and the line is
// kept for the report.
void check_text(const nlohmann::json& event, const char* key, const std::string& bytes,
                const std::string& line) {
  fuzz::check(event.contains(key) && event[key].is_string(), "the event carries the text", line);
  fuzz::check(event[key].get<std::string>() == fuzz::reference_decode_lossy(bytes),
              "the text decodes back to the lossy-decoded bytes",
              std::string(key) + " of " + fuzz::shown(bytes) + " in " + fuzz::shown(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReportInput input;
  fuzz::fill(input, fuzz::as_text(data, size));

  std::ostringstream out;
  {
    // The formatter lives only in this block, so it is destroyed before the report is read and
    // anything it writes on teardown is checked too.
    const auto formatter = runner::make_json_formatter(out);
    formatter->run_started(1, std::nullopt);
    formatter->case_started(input.entry);
    formatter->case_running_long(input.entry, std::chrono::seconds(60));
    formatter->case_ended(input.end);
    // Exactly one of the three counts is 1, the one matching the case's verdict.
    runner::Totals totals;
    totals.failed = input.end.verdict == runner::Verdict::failed ? 1 : 0;
    totals.passed = input.end.verdict == runner::Verdict::ok ? 1 : 0;
    totals.ignored = input.end.verdict == runner::Verdict::ignored ? 1 : 0;
    formatter->run_ended(totals);
  }
  const std::string report = out.str();
  fuzz::check(!report.empty() && report.back() == '\n', "the report ends with a line end");

  // The final line end is cut off before splitting, so no empty last piece appears; five events
  // give five lines.
  const std::vector<std::string> lines = fuzz::split(report.substr(0, report.size() - 1), '\n');
  fuzz::check(lines.size() == 5, "one line per event", fuzz::shown(report));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::json event;
    try {
      event = nlohmann::json::parse(lines[i]);
    } catch (const nlohmann::json::exception& error) {
      fuzz::violated("every line is valid JSON", fuzz::shown(lines[i]) + "\n" + error.what());
    }
    fuzz::check(event.is_object(), "every line is a JSON object", lines[i]);
    if (i >= 1 && i <= 3) check_text(event, "name", input.name, lines[i]);
    if (i != 3) continue;
    // fill sets a block only for a failed verdict, so stdout is expected only then and only when
    // the block has bytes.
    const bool has_stdout = !input.end.block.empty();
    fuzz::check(event.contains("stdout") == has_stdout, "stdout is there when a block is",
                lines[i]);
    if (has_stdout) check_text(event, "stdout", input.block, lines[i]);
    // A message is expected when fill set one (choice bit 4 clear) and the case did not pass.
    const bool has_message = input.end.message && input.end.verdict != runner::Verdict::ok;
    fuzz::check(event.contains("message") == has_message, "message is there when expected",
                lines[i]);
    if (has_message) check_text(event, "message", input.message, lines[i]);
  }
  return 0;
}
