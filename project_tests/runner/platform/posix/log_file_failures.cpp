/*
 * Gives two POSIX log targets that fail: a directory cannot be opened at all, and /dev/full opens
 * but rejects the first write.
 */
#include "log_file_failures.h"

namespace runner_test {

std::vector<std::pair<std::string, std::string>> log_file_failures(
    const std::filesystem::path& dir) {
  return {
      {dir.string(), "could not open the log file " + dir.string() + ": Is a directory"},
      {"/dev/full", "could not write the log file /dev/full: No space left on device"},
  };
}

}  // namespace runner_test
