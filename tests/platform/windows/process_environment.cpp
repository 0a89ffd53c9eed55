/*
 * Builds a child's environment on Windows. The inherited entries are read from the process and
 * merged with the overrides, where names match whatever their case. The result is sorted as
 * Windows expects and packed into a null-separated block. merged_environment takes the output of
 * inherited_environment, and environment_block takes the output of merged_environment.
 */
#include "platform/windows/process_environment.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace fixtures {
namespace {

// CompareStringOrdinal with ignoreCase compares upper-cased code units: the
// order Windows keeps its environment blocks in.
int compare_names(std::wstring_view a, std::wstring_view b) {
  // Lengths above INT_MAX are clipped, since the API takes int lengths.
  const auto size = [](std::wstring_view text) {
    return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  };
  // CompareStringOrdinal returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; subtracting
  // CSTR_EQUAL gives negative, zero or positive, as strcmp does.
  return ::CompareStringOrdinal(a.data(), size(a), b.data(), size(b), TRUE) - CSTR_EQUAL;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return compare_names(a, b) == 0;
}

}  // namespace

std::wstring_view environment_name(std::wstring_view entry) {
  const std::size_t separator = entry.find(L'=', 1);
  return separator == std::wstring_view::npos ? entry : entry.substr(0, separator);
}

std::vector<std::wstring> merged_environment(const std::vector<std::wstring>& inherited,
                                             const WideOverrides& overrides) {
  std::vector<std::wstring> merged;
  merged.reserve(inherited.size() + overrides.size());
  for (const std::wstring& entry : inherited) {
    const std::wstring_view name = environment_name(entry);
    const bool overridden = std::ranges::any_of(
        overrides, [&](const auto& override) { return same_name(override.first, name); });
    if (!overridden) merged.push_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    // With overrides {Path=a, PATH=b}, the first is replaced later, so only PATH=b is added.
    const bool replaced_later =
        std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, overrides.end(),
                    [&](const auto& later) { return same_name(later.first, overrides[i].first); });
    if (!replaced_later) merged.push_back(overrides[i].first + L'=' + overrides[i].second);
  }
  // The sort is stable, so entries whose names differ only in case keep the order they were added
  // in.
  std::ranges::stable_sort(merged, [](const std::wstring& a, const std::wstring& b) {
    return compare_names(environment_name(a), environment_name(b)) < 0;
  });
  return merged;
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';  // an empty block is two nulls
  block += L'\0';
  return block;
}

std::vector<std::wstring> inherited_environment() {
  struct FreeBlock {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
  };
  // Freed however the copy below ends, a failed allocation included.
  const std::unique_ptr<wchar_t, FreeBlock> block(::GetEnvironmentStringsW());
  std::vector<std::wstring> entries;
  if (!block) return entries;
  // Each entry ends with a null; the empty entry after the last one ends the block.
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.emplace_back(text);
    entry += text.size() + 1;
  }
  return entries;
}

}  // namespace fixtures
