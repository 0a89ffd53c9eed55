#pragma once

#include <string>

#include "runner/case_report.h"

namespace runner {

// Set once, before any case starts.
void set_case_settings(const CaseSettings& settings) noexcept;

// While alive, add_diagnosis() on this thread appends to sink.
class DiagnosisScope {
 public:
  explicit DiagnosisScope(std::string& sink) noexcept;
  DiagnosisScope(const DiagnosisScope&) = delete;
  DiagnosisScope& operator=(const DiagnosisScope&) = delete;
  ~DiagnosisScope();

 private:
  std::string* previous_;
};

}  // namespace runner
