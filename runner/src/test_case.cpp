#include "runner/test_case.h"

#include <exception>
#include <string>

#include "case_report_internal.h"
#include "runner/case_failure.h"

namespace runner {

RunOutcome run_body(void (*body)()) noexcept {
  RunOutcome outcome;
  try {
    const DiagnosisScope scope(outcome.diagnosis);
    body();
    outcome.diagnosis.clear();  // a passing case shows nothing more
  } catch (const CaseFailure& failure) {
    outcome.failure_text = failure.text();
    outcome.failure_site =
        std::string(failure.where().file_name()) + ":" + std::to_string(failure.where().line());
  } catch (const std::exception& error) {
    outcome.failure_text = std::string(error.what());
  } catch (...) {
    outcome.failure_text = std::string("the case threw an exception that is not a std::exception");
  }
  return outcome;
}

}  // namespace runner
