/*
 * Keeps the binary's option values for option_value to find by name. add_diagnosis goes through a
 * per-thread pointer that DiagnosisScope sets and restores on destruction, so scopes nest.
 */
#include "runner/case_report.h"

#include "case_report_internal.h"

#include <algorithm>

namespace runner {
namespace {

OptionValues g_option_values;
thread_local std::string* t_diagnosis = nullptr;

}  // namespace

std::optional<std::string_view> option_value(std::string_view name) noexcept {
  const auto found = std::ranges::find(g_option_values, name, &OptionValue::first);
  if (found == g_option_values.end()) return std::nullopt;
  return found->second;
}

void add_diagnosis(std::string section) {
  // Outside any scope, or given an empty section, the call does nothing.
  if (t_diagnosis == nullptr || section.empty()) return;
  // Sections stand apart by one blank line, so each run's record reads as a block.
  if (!t_diagnosis->empty()) {
    // A first section "a" then "b" gives a, a line feed, a blank line, then b.
    if (t_diagnosis->back() != '\n') t_diagnosis->push_back('\n');
    t_diagnosis->push_back('\n');
  }
  t_diagnosis->append(section);
}

void set_option_values(OptionValues values) noexcept {
  g_option_values = std::move(values);
}

DiagnosisScope::DiagnosisScope(std::string& sink) noexcept : previous_(t_diagnosis) {
  t_diagnosis = &sink;
}

DiagnosisScope::~DiagnosisScope() {
  t_diagnosis = previous_;
}

}  // namespace runner
