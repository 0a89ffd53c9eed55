/*
 * Lists the paths of a directory's entries in sorted order; an error opening or advancing the
 * listing ends it quietly, returning whatever was gathered so far, possibly nothing.
 */
#include <algorithm>
#include <system_error>

#include "test_support/files.h"

namespace test_support {

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace test_support
