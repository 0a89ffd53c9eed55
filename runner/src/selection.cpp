#include "selection.h"

#include <algorithm>
#include <string_view>

namespace runner {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::ranges::any_of(
      patterns, [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

bool chosen_by_name(const TestCaseEntry& entry, const Options& options) {
  if (!options.filters.empty() && !matches_any(entry.name, options.filters, options.exact)) {
    return false;
  }
  return !matches_any(entry.name, options.skips, options.exact);
}

}  // namespace

Selection select_cases(std::span<const TestCaseEntry> registry, const Options& options) {
  Selection selection;
  for (const TestCaseEntry& entry : registry) {
    const bool wanted = chosen_by_name(entry, options) &&
                        (options.disabled != DisabledCases::run_only || entry.disabled);
    if (!wanted) {
      ++selection.filtered_out;
      continue;
    }
    const bool runs = !entry.disabled || options.disabled != DisabledCases::report;
    selection.cases.push_back({&entry, runs});
  }
  return selection;
}

}  // namespace runner
