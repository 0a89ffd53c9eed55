/*
 * Turns a case's run into a CaseEnd. judge sets the verdict from the outcome and the critical
 * time, and ignored_end and unstarted_end cover cases that are never run. Every end is built
 * through ended, and failed ends also carry a block from failure_block.
 */
#include "case_call.h"

namespace runner {
namespace {

CaseEnd ended(const TestCaseEntry& entry, Verdict verdict, std::optional<std::string> message,
              Seconds time) {
  CaseEnd end;
  end.entry = &entry;
  end.verdict = verdict;
  end.message = std::move(message);
  end.time = time;
  return end;
}

CaseEnd failed_end(const TestCaseEntry& entry, std::string_view text, std::string_view site,
                   std::string_view diagnosis, Seconds time, const JudgeSettings& settings) {
  // The message is the bounded text alone, while the block repeats it with the site and diagnosis;
  // both use the same limit.
  CaseEnd end = ended(entry, Verdict::failed, bounded_text(text, settings.text_limit), time);
  end.block = failure_block(text, site, diagnosis, settings.text_limit);
  return end;
}

}  // namespace

RunOutcome call_case(const TestCaseEntry& entry) noexcept {
  if (entry.run != nullptr) return entry.run();
  RunOutcome outcome;
  outcome.failure_text = "the case has no run function";
  return outcome;
}

CaseEnd judge(const TestCaseEntry& entry, RunOutcome outcome, Seconds time,
              const JudgeSettings& settings) {
  if (!outcome.passed()) {
    return failed_end(entry, *outcome.failure_text, outcome.failure_site, outcome.diagnosis, time,
                      settings);
  }
  // A pass that lasts the critical time or longer still fails, with no message. For example, with
  // a 60s critical time, a 60.0s pass is failed and flagged time_limit_exceeded.
  if (settings.critical_time && time >= *settings.critical_time) {
    CaseEnd end = ended(entry, Verdict::failed, std::nullopt, time);
    end.time_limit_exceeded = true;
    return end;
  }
  return ended(entry, Verdict::ok, std::nullopt, time);
}

CaseEnd ignored_end(const TestCaseEntry& entry) {
  std::optional<std::string> reason;
  if (entry.reason) reason.emplace(*entry.reason);
  return ended(entry, Verdict::ignored, std::move(reason), {});
}

CaseEnd unstarted_end(const TestCaseEntry& entry, std::string text, const JudgeSettings& settings) {
  return failed_end(entry, text, {}, {}, {}, settings);
}

}  // namespace runner
