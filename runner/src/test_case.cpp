#include "runner/test_case.h"

#include <exception>

#include "runner/case_failure.h"

namespace runner {

RunOutcome run_body(void (*body)()) noexcept {
  try {
    body();
    return {};
  } catch (const CaseFailure& failure) {
    return {failure.text()};
  } catch (const std::exception& error) {
    return {std::string(error.what())};
  } catch (...) {
    return {std::string("the case threw an exception that is not a std::exception")};
  }
}

}  // namespace runner
