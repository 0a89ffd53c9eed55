#include "system/console.h"

#include <unistd.h>

namespace runner::system {

struct ConsoleOutput::Saved {};

// A terminal's colours are its kind's business (TERM), judged by the session.
ConsoleOutput::ConsoleOutput() : is_terminal_(::isatty(STDOUT_FILENO) == 1) {}

ConsoleOutput::~ConsoleOutput() = default;

}  // namespace runner::system
