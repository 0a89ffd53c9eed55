// Stands in for the suite: runs the helper child (which writes its pid to a
// file and sleeps) to its end, until the test kills this process.
#include <string>

#include "platform/process_run.h"
#include "win32/text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  fixtures::ToolCommand command{std::filesystem::path(argv[1])};
  command.args({"pidfile", win32::to_utf8(argv[2]), "60000"});
  const auto outcome = fixtures::run_to_completion(std::move(command));
  return std::holds_alternative<fixtures::CommandResult>(outcome) ? 0 : 1;
}
