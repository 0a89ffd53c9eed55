#include "case_call.h"

#include <exception>

namespace runner {

RunOutcome call_case(const TestCaseEntry& entry) noexcept {
  RunOutcome outcome;
  if (entry.run == nullptr) {
    outcome.failure_text = "the case has no run function";
    return outcome;
  }
  try {
    return entry.run();
  } catch (const std::exception& error) {
    outcome.failure_text = error.what();
  } catch (...) {
    outcome.failure_text = "the case threw an exception that is not a std::exception";
  }
  return outcome;
}

CaseEnd judge(const TestCaseEntry& entry, RunOutcome outcome, Seconds time) {
  if (entry.expects_failure) {
    if (outcome.passed()) {
      return {&entry, Verdict::failed, "the case was expected to fail, but it passed", time};
    }
    return {&entry, Verdict::ok, std::nullopt, time};
  }
  if (outcome.passed()) return {&entry, Verdict::ok, std::nullopt, time};
  return {&entry, Verdict::failed, std::move(outcome.failure_text), time};
}

CaseEnd ignored_end(const TestCaseEntry& entry) {
  std::optional<std::string> reason;
  if (entry.reason) reason.emplace(*entry.reason);
  return {&entry, Verdict::ignored, std::move(reason), {}};
}

}  // namespace runner
