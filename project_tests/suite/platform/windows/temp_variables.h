#pragma once

// The environment that points a run's temporary directory somewhere: on
// Windows the suite asks GetTempPath2W (or GetTempPathW), which reads TMP,
// then TEMP; both are set so that neither one inherited wins.
#include <filesystem>
#include <map>
#include <string>

#include "utf8/path.h"

namespace suite_test {

inline std::map<std::string, std::string> temp_dir_variables(const std::filesystem::path& dir) {
  const std::string text = utf8::of_path(dir);
  return {{"TMP", text}, {"TEMP", text}};
}

}  // namespace suite_test
