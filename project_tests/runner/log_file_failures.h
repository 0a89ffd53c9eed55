#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace runner_test {

// --logfile targets that cannot take the log, each with the error the run
// reports, in the system's own words. `dir` is an existing directory.
std::vector<std::pair<std::string, std::string>> log_file_failures(
    const std::filesystem::path& dir);

}  // namespace runner_test
