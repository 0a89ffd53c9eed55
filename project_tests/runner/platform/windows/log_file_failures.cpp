/*
 * Pairs each log-file target that cannot be opened on Windows with the exact error the runner must
 * print: the folder itself, then a file under a folder that does not exist.
 */
#include "log_file_failures.h"

#include <windows.h>

#include "win32/text.h"

namespace runner_test {

std::vector<std::pair<std::string, std::string>> log_file_failures(
    const std::filesystem::path& dir) {
  const std::string missing = (dir / "no-such-folder" / "run.log").string();
  return {
      {dir.string(), "could not open the log file " + dir.string() + ": " +
                         win32::system_message(ERROR_ACCESS_DENIED)},
      {missing, "could not open the log file " + missing + ": " +
                    win32::system_message(ERROR_PATH_NOT_FOUND)},
  };
}

}  // namespace runner_test
