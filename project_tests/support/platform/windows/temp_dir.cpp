#include "test_support/temp_dir.h"

#include <random>
#include <string>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const fs::path parent = fs::canonical(fs::temp_directory_path());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        parent / ("project-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    // Made here or nowhere: an existing one is someone else's.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) throw std::system_error(error, "create_directory " + candidate.string());
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "no free temporary directory name under " + parent.string());
}

TempDir::~TempDir() {
  // Nothing can be done about a failure here; the test's own checks see leftovers.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace test_support
