#pragma once

#include <filesystem>

namespace test_support {

// A fresh directory under the system temporary directory, removed with its
// whole tree when released. Its path is canonical, so that paths a child
// reports from inside it compare equal.
class TempDir {
 public:
  TempDir();  // throws std::system_error
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
