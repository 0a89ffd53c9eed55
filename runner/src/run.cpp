/*
 * Entry point that turns argc/argv into string views and runs the session with standard output
 * behind an OutputBuffer and std::cerr for errors, turning a report that could not be delivered
 * into the failure status. Only after the handlers and console objects are gone does it run the
 * binary's after_cases hook and, if an interrupt arrived, end the process as interrupted instead
 * of returning.
 */
#include "runner/run.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <ostream>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "output_buffer.h"
#include "session.h"
#include "system/console.h"
#include "system/interrupts.h"
#include "system/output.h"
#include "system/process_start.h"

namespace runner {
namespace {

int run_with_handlers(std::span<const TestCaseEntry> registry,
                      std::span<const std::string_view> args, std::span<const ExtraOption> extras,
                      bool output_was_missing) {
  try {
    // On POSIX SIGPIPE is ignored while the handlers live: a closed pipe is
    // then an error of the write, noticed here, not the end of the process.
    const system::InterruptHandlers handlers;
    const system::ConsoleOutput console;
    OutputBuffer out_buffer(system::standard_output());
    std::ostream out(&out_buffer);
    SessionSettings settings;
    settings.extras = extras;
    settings.out_shows_color = console.shows_color();
    int status = run_session(registry, args, {out, std::cerr, console.is_terminal()}, settings);
    // The flush comes before reading out_buffer.error(), so bytes still buffered count; a standard
    // output already missing at start takes precedence over any write error.
    out.flush();
    const system::ErrorCode error =
        output_was_missing ? system::missing_output_error() : out_buffer.error();
    if (error != 0) {
      std::cerr << "error: the report could not be written to standard output: "
                << system::error_text(error) << '\n'
                << std::flush;
      status = kFailureStatus;
    }
    return status;
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
}

}  // namespace

int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv,
              const BinaryExtension& extension) {
  const system::StartState start = system::prepare_process();
  // A negative argc gives an empty argument list instead of an invalid range.
  const std::vector<std::string_view> args(argv, argv + std::max(argc, 0));
  const int status = run_with_handlers(registry, args, extension.options, start.output_was_missing);
  if (extension.after_cases != nullptr) extension.after_cases();
  if (system::interrupted()) system::end_as_interrupted();
  return status;
}

}  // namespace runner
