#include "runner/case_report.h"

#include "case_report_internal.h"

namespace runner {
namespace {

CaseSettings g_settings;
thread_local std::string* t_diagnosis = nullptr;

}  // namespace

const CaseSettings& case_settings() noexcept {
  return g_settings;
}

void add_diagnosis(std::string section) {
  if (t_diagnosis == nullptr || section.empty()) return;
  // Sections stand apart by one blank line, so each run's record reads as a block.
  if (!t_diagnosis->empty()) {
    if (t_diagnosis->back() != '\n') t_diagnosis->push_back('\n');
    t_diagnosis->push_back('\n');
  }
  t_diagnosis->append(section);
}

void set_case_settings(const CaseSettings& settings) noexcept {
  g_settings = settings;
}

DiagnosisScope::DiagnosisScope(std::string& sink) noexcept : previous_(t_diagnosis) {
  t_diagnosis = &sink;
}

DiagnosisScope::~DiagnosisScope() {
  t_diagnosis = previous_;
}

}  // namespace runner
