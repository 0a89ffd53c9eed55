// Places a drop file the ways a writer can: written in place, renamed, hard
// linked, linked from an O_TMPFILE, or copied. A slow writer makes the drop
// visible at its name with only its first half written, waits, and then
// writes the rest and closes it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace standin_test {

enum class Placement { kWrittenInPlace, kRenamed, kHardLinked, kTmpfileLinked, kCopied };

inline constexpr Placement kPlacements[] = {Placement::kWrittenInPlace, Placement::kRenamed,
                                            Placement::kHardLinked, Placement::kTmpfileLinked,
                                            Placement::kCopied};

std::string_view placement_name(Placement how);

struct DropWrite {
  std::string path;     // the drop's path, `<dir>/.claude/<agent>-<kind>.md`
  std::string scratch;  // a free path on the same file system, for the temporary file
  std::string text;
  Placement how = Placement::kWrittenInPlace;
  // When non-zero: the drop is at its name, half written and still open, this long.
  std::chrono::milliseconds pause{0};
};

// Places the drop; false (nothing changed) when something is at its path
// already. Throws std::runtime_error when a step fails.
bool place_drop(const DropWrite& write);

}  // namespace standin_test
