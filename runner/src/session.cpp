/*
 * Carries one invocation from argv to an exit status: parse options, answer --help or --list, else
 * select the cases and run them. run_selected fixes threads, order and time limits, publishes the
 * binary's extra option values, opens the log and builds the formatter, then checks that every
 * selected case was reported and the log was written. Errors from parsing, settings or any
 * std::exception end in report_error as one escaped line on io.err with the failure status.
 */
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <string>

#include "case_report_internal.h"
#include "exit_status.h"
#include "formatter.h"
#include "listing.h"
#include "options.h"
#include "output_buffer.h"
#include "run_environment.h"
#include "selection.h"
#include "system/output.h"
#include "thread_count.h"
#include "utf8/hex.h"
#include "utf8/utf8.h"

namespace runner {
namespace {

// Long enough for a case to set up and start its tool on a small busy machine;
// short beside any time worth declaring as expected.
constexpr auto kLongCaseHeadStart = std::chrono::milliseconds(20);

// The message as one line a terminal shows as it is: what the user typed may
// hold line breaks, escape sequences or bytes that are not UTF-8.
std::string one_line(std::string_view message) {
  const std::string text = utf8::decode_lossy(message);
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    unsigned control = byte;
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      control = static_cast<unsigned char>(text[++at]);  // U+0080 to U+009F
    } else if (byte >= 0x20 && byte != 0x7F) {
      line += text[at];
      continue;
    }
    line += "\\u{";
    line += utf8::kHexDigits[control >> 4];
    line += utf8::kHexDigits[control & 0xF];
    line += '}';
  }
  return line;
}

int report_error(std::ostream& err, std::string_view message) {
  err << "error: " << one_line(message) << '\n' << std::flush;
  return kFailureStatus;
}

bool use_color(ColorChoice choice, const SessionIo& io, const SessionSettings& settings) {
  // An explicit out_shows_color overrides TERM; --color=always still gives no colour when output
  // cannot show it, and automatic also needs a terminal.
  const bool shows_color =
      settings.out_shows_color.value_or(terminal_has_color(settings.environment));
  switch (choice) {
    case ColorChoice::always:
      return shows_color;
    case ColorChoice::never:
      return false;
    case ColorChoice::automatic:
      break;
  }
  return io.out_is_terminal && shows_color;
}

std::size_t thread_count(const Options& options, const Selection& selection,
                         const SessionSettings& settings) {
  // Only cases that actually run are counted, not all selected ones.
  const auto runnable =
      static_cast<std::size_t>(std::ranges::count(selection.cases, true, &PlannedCase::runs));
  auto chosen = choose_thread_count(options.test_threads, settings.environment("RUST_TEST_THREADS"),
                                    runnable, settings.most_default_threads);
  if (auto* error = std::get_if<OptionError>(&chosen)) {
    throw SettingError{std::move(error->message)};
  }
  return std::get<std::size_t>(chosen);
}

// Where --logfile writes; owns the file.
class LogFile {
 public:
  explicit LogFile(const std::string& path)
      : file_(path), buffer_(file_.handle()), stream_(&buffer_) {
    if (!file_.valid()) {
      throw SettingError{"could not open the log file " + path + ": " +
                         system::error_text(file_.open_error())};
    }
  }
  std::ostream& stream() { return stream_; }
  system::ErrorCode error() {
    // Flushing first makes bytes still buffered count toward the error.
    stream_.flush();
    return buffer_.error();
  }

 private:
  system::OutputFile file_;
  OutputBuffer buffer_;
  std::ostream stream_;
};

int run_selected(Selection selection, const Options& options, SessionIo io,
                 const SessionSettings& settings) {
  const Environment& environment = settings.environment;
  ScheduleSettings schedule = settings.schedule;
  schedule.threads = thread_count(options, selection, settings);
  schedule.fail_fast = options.fail_fast;
  schedule.shuffle_seed = shuffle_seed(options, environment);
  // A seed takes precedence: a shuffled run keeps its seeded order and gets no head start;
  // longest-first applies only with several threads.
  if (schedule.shuffle_seed) {
    shuffle_cases(selection.cases, *schedule.shuffle_seed);
  } else if (schedule.threads > 1) {
    start_long_cases_first(selection.cases);
    schedule.long_case_head_start = kLongCaseHeadStart;
  }
  const TimeThreshold threshold =
      options.report_time ? time_threshold(environment) : TimeThreshold{};
  schedule.judging.text_limit = options.failure_text_limit.value_or(kDefaultFailureTextLimit);
  if (options.ensure_time) schedule.judging.critical_time = threshold.critical;

  set_option_values(extra_values(options, settings.extras, environment));

  std::optional<LogFile> log;
  // Opening the log throws before anything is reported, so a bad path fails with no partial
  // report.
  if (options.logfile) log.emplace(*options.logfile);

  FormatterSettings look;
  look.color = use_color(options.color, io, settings);
  look.single_thread = schedule.threads == 1;
  look.report_time = options.report_time;
  look.show_output = options.show_output;
  look.terminal_safe = io.out_is_terminal && !options.raw_output;
  look.time_threshold = threshold;
  std::unique_ptr<Formatter> formatter = make_formatter(options.format, io.out, look);
  if (log) {
    formatter = make_formatter_pair(std::move(formatter),
                                    make_log_formatter(log->stream(), options.report_time));
  }

  const Totals totals = run_cases(selection, *formatter, schedule);
  const bool all_reported = totals.reported() == selection.cases.size();
  // Fewer reports than cases are expected after an interrupt or an early stop; otherwise it is an
  // error such as "5 cases were selected but 4 were reported".
  if (!all_reported && !totals.interrupted && !totals.stopped_early) {
    return report_error(io.err, std::to_string(selection.cases.size()) +
                                    " cases were selected but " +
                                    std::to_string(totals.reported()) + " were reported");
  }
  if (log) {
    // A log write error fails the run even when every case passed.
    if (const system::ErrorCode error = log->error(); error != 0) {
      return report_error(io.err, "could not write the log file " + *options.logfile + ": " +
                                      system::error_text(error));
    }
  }
  return totals.success() ? 0 : kFailureStatus;
}

int run_command_line(std::span<const TestCaseEntry> registry,
                     std::span<const std::string_view> argv, SessionIo io,
                     const SessionSettings& settings) {
  // With an empty argv, --help names the program "test" and there are no options to parse.
  const std::string_view program = argv.empty() ? "test" : argv.front();
  auto parsed = parse_options(argv.empty() ? argv : argv.subspan(1), settings.extras);
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    return report_error(io.err, error->message);
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    io.out << usage_text(program, settings.extras) << std::flush;
    return 0;
  }
  Selection selection = select_cases(registry, options);
  if (options.list) {
    write_listing(io.out, selection, options.format);
    return 0;
  }
  return run_selected(std::move(selection), options, io, settings);
}

}  // namespace

int run_session(std::span<const TestCaseEntry> registry, std::span<const std::string_view> argv,
                SessionIo io, const SessionSettings& settings) {
  try {
    return run_command_line(registry, argv, io, settings);
  } catch (const SettingError& error) {
    return report_error(io.err, error.message);
  } catch (const std::exception& error) {
    return report_error(io.err, error.what());
  }
}

}  // namespace runner
