#pragma once

#include <filesystem>
#include <vector>

namespace fault_harness {

// A fresh directory under the system temporary directory, removed with its
// whole tree when released.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The entries directly inside dir, sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);

}  // namespace fault_harness
