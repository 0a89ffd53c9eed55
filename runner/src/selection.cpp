/*
 * Builds a Selection from the registry by name filters, skips and the disabled-case mode, sorted
 * by name, and offers two reorderings applied later by the session: longest expected time first,
 * or a seeded shuffle.
 */
#include "selection.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace runner {
namespace {

// Substring match by default: pattern "parse" picks "options::parse_color"; with --exact only the
// whole name matches.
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
    // run_only keeps only disabled cases; the other modes keep both kinds.
    const bool wanted = chosen_by_name(entry, options) &&
                        (options.disabled != DisabledCases::run_only || entry.disabled);
    if (!wanted) {
      ++selection.filtered_out;
      continue;
    }
    // A disabled case is planned but not run in report mode; run_only and run_too run it.
    const bool runs = !entry.disabled || options.disabled != DisabledCases::report;
    selection.cases.push_back({&entry, runs});
  }
  // By name, as libtest orders its tests, whatever order the registry has.
  std::ranges::stable_sort(selection.cases, {},
                           [](const PlannedCase& planned) { return planned.entry->name; });
  return selection;
}

void start_long_cases_first(std::vector<PlannedCase>& cases) {
  std::ranges::stable_sort(cases, std::ranges::greater{},
                           [](const PlannedCase& planned) { return expected_time(planned); });
}

void shuffle_cases(std::vector<PlannedCase>& cases, std::uint64_t seed) {
  // SplitMix64: small, and the same numbers on every platform.
  std::uint64_t state = seed;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // Fisher–Yates: each step swaps position i-1 with a draw from [0, i), so the same seed and the
  // same input order give the same result.
  for (std::size_t i = cases.size(); i > 1; --i) {
    // The slight bias of a modulo is of no concern for an order of test cases.
    const std::size_t j = static_cast<std::size_t>(next() % i);
    std::swap(cases[i - 1], cases[j]);
  }
}

}  // namespace runner
