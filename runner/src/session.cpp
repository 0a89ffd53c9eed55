#include "session.h"

#include <exception>
#include <string>

#include "formatter.h"
#include "listing.h"
#include "options.h"
#include "scheduler.h"
#include "selection.h"

namespace runner {
namespace {

constexpr int kFailureStatus = 101;

int report_error(std::ostream& err, std::string_view message) {
  err << "error: " << message << '\n' << std::flush;
  return kFailureStatus;
}

bool use_color(ColorChoice choice, bool out_is_terminal) {
  switch (choice) {
    case ColorChoice::always:
      return true;
    case ColorChoice::never:
      return false;
    case ColorChoice::automatic:
      break;
  }
  return out_is_terminal;
}

int run_selected(const Selection& selection, const Options& options, SessionIo io,
                 const SessionSettings& settings) {
  const unsigned threads = options.test_threads.value_or(settings.default_threads);
  const FormatterSettings look{use_color(options.color, io.out_is_terminal), threads == 1};
  const auto formatter = make_formatter(options.format, io.out, look);
  const Totals totals = run_cases(selection, *formatter,
                                  {threads, settings.long_running_after, settings.stop_requested});
  const bool all_reported = totals.reported() == selection.cases.size();
  if (!all_reported && !totals.interrupted) {
    return report_error(io.err, std::to_string(selection.cases.size()) +
                                    " cases were selected but " +
                                    std::to_string(totals.reported()) + " were reported");
  }
  return totals.success() ? 0 : kFailureStatus;
}

int run_command_line(std::span<const TestCaseEntry> registry,
                     std::span<const std::string_view> argv, SessionIo io,
                     const SessionSettings& settings) {
  const std::string_view program = argv.empty() ? "test" : argv.front();
  auto parsed = parse_options(argv.empty() ? argv : argv.subspan(1));
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    return report_error(io.err, error->message);
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    io.out << usage_text(program) << std::flush;
    return 0;
  }
  const Selection selection = select_cases(registry, options);
  if (options.list) {
    write_listing(io.out, selection, options.format);
    return 0;
  }
  return run_selected(selection, options, io, settings);
}

}  // namespace

int run_session(std::span<const TestCaseEntry> registry, std::span<const std::string_view> argv,
                SessionIo io, const SessionSettings& settings) {
  try {
    return run_command_line(registry, argv, io, settings);
  } catch (const std::exception& error) {
    return report_error(io.err, error.what());
  }
}

}  // namespace runner
