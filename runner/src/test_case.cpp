#include "runner/test_case.h"

#include <exception>
#include <string>
#include <string_view>

#include "case_report_internal.h"
#include "runner/case_failure.h"

namespace runner {
namespace {

// This file's own path names the project's root: everything before "runner/src/".
constexpr std::string_view kThisFile = __FILE__;
constexpr std::string_view kFromRoot = "runner/src/test_case.cpp";

// `file` from the project's root where it lies below it. A build may name
// sources absolutely or relative to its build directory ("../tests/x.cpp").
std::string_view from_project_root(std::string_view file) {
  if (kThisFile.ends_with(kFromRoot)) {
    const std::string_view root = kThisFile.substr(0, kThisFile.size() - kFromRoot.size());
    if (!root.empty() && file.starts_with(root)) return file.substr(root.size());
  }
  while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
  return file;
}

std::string site_of(const std::source_location& where) {
  return std::string(from_project_root(where.file_name())) + ":" + std::to_string(where.line());
}

}  // namespace

RunOutcome run_body(void (*body)()) noexcept {
  RunOutcome outcome;
  try {
    const DiagnosisScope scope(outcome.diagnosis);
    body();
    outcome.diagnosis.clear();  // a passing case shows nothing more
  } catch (const CaseFailure& failure) {
    outcome.failure_text = failure.text();
    outcome.failure_site = site_of(failure.where());
  } catch (const std::exception& error) {
    outcome.failure_text = std::string(error.what());
  } catch (...) {
    outcome.failure_text = std::string("the case threw an exception that is not a std::exception");
  }
  return outcome;
}

}  // namespace runner
