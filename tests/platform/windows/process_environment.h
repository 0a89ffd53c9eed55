#pragma once

#include <string>
#include <utility>
#include <vector>

// The child's environment on Windows: the suite's own with the run's
// overrides, where names are equal whatever their case.
namespace fixtures {

using WideOverrides = std::vector<std::pair<std::wstring, std::wstring>>;

// The name of an entry "NAME=value". A name may begin with '=' (the
// per-drive directories "=C:=C:\x"), so the separator is looked for after
// the first character.
std::wstring_view environment_name(std::wstring_view entry);

// The inherited entries with the overrides applied: an override replaces
// every inherited entry of its name in any case (an inherited "Home" does
// not stay beside "HOME"), a later override of a name replaces an earlier
// one, and nothing else is removed. Sorted by name as Windows requires of an
// environment block: case-insensitively, ordinal on upper case.
std::vector<std::wstring> merged_environment(const std::vector<std::wstring>& inherited,
                                             const WideOverrides& overrides);

// The entries as a block for CreateProcessW: each ended by a null, the
// whole ended by one more.
std::wstring environment_block(const std::vector<std::wstring>& entries);

// The calling process's environment, entry by entry.
std::vector<std::wstring> inherited_environment();

}  // namespace fixtures
