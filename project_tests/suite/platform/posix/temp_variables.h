#pragma once

// The environment that points a run's temporary directory somewhere: on
// POSIX systems the suite reads TMPDIR.
#include <filesystem>
#include <map>
#include <string>

#include "utf8/path.h"

namespace suite_test {

inline std::map<std::string, std::string> temp_dir_variables(const std::filesystem::path& dir) {
  return {{"TMPDIR", utf8::of_path(dir)}};
}

}  // namespace suite_test
