#pragma once

#include <memory>
#include <optional>

// Standard output as a terminal: whether it is one and whether it shows colour.
namespace runner::system {

// Set up for the run's life and put back afterwards. On Windows a console
// gets virtual-terminal processing (colour codes) and the UTF-8 code page.
class ConsoleOutput {
 public:
  ConsoleOutput();
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // Standard output is a terminal (a console).
  bool is_terminal() const noexcept { return is_terminal_; }

  // Whether colour codes are shown, when the system itself knows: nothing on
  // POSIX, where the terminal's kind (TERM) says; on Windows only a console
  // with virtual-terminal processing shows them.
  std::optional<bool> shows_color() const noexcept { return shows_color_; }

 private:
  struct Saved;
  bool is_terminal_ = false;
  std::optional<bool> shows_color_;
  std::unique_ptr<Saved> saved_;
};

}  // namespace runner::system
