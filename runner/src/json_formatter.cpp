// One JSON object per line, in the shape of libtest's JSON events. A failed
// case's text stays alone in "message"; its whole block goes in "stdout", where
// libtest puts a failed test's output.
#include "decimal.h"
#include "formatter.h"
#include "utf8/json.h"

namespace runner {
namespace {

// Maps a verdict to the "event" value of a test line. Ignored falls out of the switch, so any
// value other than ok or failed also reads as "ignored" instead of leaving the function without a
// return.
std::string_view event_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok:
      return "ok";
    case Verdict::failed:
      return "failed";
    case Verdict::ignored:
      break;
  }
  return "ignored";
}

// Holds no state but the stream. Each event becomes one complete line, written and flushed at
// once, so a reader following the stream sees every event as it happens, even if the run stops
// partway.
class JsonFormatter final : public Formatter {
 public:
  explicit JsonFormatter(std::ostream& out) : out_(out) {}

  // The seed appears only when present. For example, 3 cases shuffled with seed 42 give { "type":
  // "suite", "event": "started", "test_count": 3, "shuffle_seed": 42 }.
  void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override {
    std::string text =
        R"({ "type": "suite", "event": "started", "test_count": )" + std::to_string(case_count);
    if (shuffle_seed) text += R"(, "shuffle_seed": )" + std::to_string(*shuffle_seed);
    line(text + " }");
  }

  void case_started(const TestCaseEntry& entry) override {
    line(R"({ "type": "test", "event": "started", "name": )" + utf8::json_string(entry.name) +
         " }");
  }

  // The elapsed seconds are dropped; only the case name goes into the "timeout" line.
  void case_running_long(const TestCaseEntry& entry, std::chrono::seconds) override {
    line(R"({ "type": "test", "event": "timeout", "name": )" + utf8::json_string(entry.name) +
         " }");
  }

  // Fields come in a fixed order, each only when it applies: exec_time for a case that ran, stdout
  // when the block is non-empty, reason after a time-limit failure, and message for any case that
  // did not pass, so an ignored case's reason lands in message too.
  void case_ended(const CaseEnd& end) override {
    std::string text = R"({ "type": "test", "name": )" + utf8::json_string(end.entry->name) +
                       R"(, "event": ")" + std::string(event_name(end.verdict)) + '"';
    if (end.verdict != Verdict::ignored) {
      text += R"(, "exec_time": )" + shortest_decimal(end.time.count());
    }
    if (!end.block.empty()) text += R"(, "stdout": )" + utf8::json_string(end.block);
    if (end.time_limit_exceeded) text += R"(, "reason": "time limit exceeded")";
    if (end.message && end.verdict != Verdict::ok) {
      text += R"(, "message": )" + utf8::json_string(*end.message);
    }
    line(text + " }");
  }

  // "measured" is written as a constant 0, and the suite event is "ok" only when totals.success()
  // holds.
  void run_ended(const Totals& totals) override {
    line(R"({ "type": "suite", "event": ")" + std::string(totals.success() ? "ok" : "failed") +
         R"(", "passed": )" + std::to_string(totals.passed) + R"(, "failed": )" +
         std::to_string(totals.failed) + R"(, "ignored": )" + std::to_string(totals.ignored) +
         R"(, "measured": 0, "filtered_out": )" + std::to_string(totals.filtered_out) +
         R"(, "exec_time": )" + shortest_decimal(totals.time.count()) + " }");
  }

 private:
  void line(const std::string& text) { out_ << text << '\n' << std::flush; }

  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Formatter> make_json_formatter(std::ostream& out) {
  return std::make_unique<JsonFormatter>(out);
}

}  // namespace runner
