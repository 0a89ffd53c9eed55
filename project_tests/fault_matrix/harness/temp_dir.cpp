/*
 * Creates and removes a unique temporary directory, and lists the entries of a directory.
 */
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fault_harness {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The canonical form, so that paths the tool reports compare equal.
  std::string pattern = (fs::canonical(fs::temp_directory_path()) / "fault-harness-XXXXXX");
  // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored because the destructor must not throw.
  fs::remove_all(path_, ignored);
}

// A listing error ends the loop, and the entries read so far are still returned, sorted.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace fault_harness
