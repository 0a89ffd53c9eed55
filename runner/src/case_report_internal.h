#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/case_report.h"
#include "runner/extra_option.h"

namespace runner {

// The binary's own options and their values, by name.
using OptionValue = std::pair<std::string_view, std::string>;
using OptionValues = std::vector<OptionValue>;

// Set once, before any case starts; read by option_value().
void set_option_values(OptionValues values) noexcept;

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
