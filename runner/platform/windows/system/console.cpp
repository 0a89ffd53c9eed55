#include "system/console.h"

#include <windows.h>

namespace runner::system {

struct ConsoleOutput::Saved {
  HANDLE output = nullptr;
  DWORD mode = 0;
  bool mode_changed = false;
  UINT code_page = 0;
};

ConsoleOutput::ConsoleOutput() : shows_color_(false) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // A pipe or a file has no console mode: no colour, whatever was asked.
  if (output == nullptr || output == INVALID_HANDLE_VALUE || ::GetConsoleMode(output, &mode) == 0) {
    return;
  }
  is_terminal_ = true;
  saved_ = std::make_unique<Saved>();
  saved_->output = output;
  saved_->mode = mode;
  // The report is UTF-8; the console shows it as such only with its code page.
  saved_->code_page = ::GetConsoleOutputCP();
  if (saved_->code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) == 0) saved_->code_page = 0;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    shows_color_ = true;
  } else if (::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    // Consoles before Windows 10 refuse it; they would print the codes as text.
    saved_->mode_changed = true;
    shows_color_ = true;
  }
}

ConsoleOutput::~ConsoleOutput() {
  if (!saved_) return;
  if (saved_->mode_changed) ::SetConsoleMode(saved_->output, saved_->mode);
  if (saved_->code_page != 0 && saved_->code_page != CP_UTF8) {
    ::SetConsoleOutputCP(saved_->code_page);
  }
}

}  // namespace runner::system
