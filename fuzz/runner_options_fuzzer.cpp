// The runner's command line and environment, run in-process against a small
// registry of cases that do nothing.
//   - never crashes; the status is 0 or 101;
//   - a rejection is exactly one line, "error: " and a message, on standard
//     error, with nothing on standard output and no case run;
//   - what is accepted round-trips through --list: the same arguments with
//     --list list exactly the cases the run ran.
#include <array>
#include <atomic>
#include <sstream>

#include "check.h"
#include "options.h"
#include "reference_utf8.h"
#include "session.h"

namespace {

// Which session last ran each case. A session may return while a case it
// no longer waits for still runs (--fail-fast); the process would end there.
std::atomic<int> current_session{0};
std::array<std::atomic<int>, 4> ran_in;

template <std::size_t I>
runner::RunOutcome mark() noexcept {
  ran_in[I] = current_session.load();
  return {};
}

// Names that are no part of one another, so that a listing can be searched.
const std::array<runner::TestCaseEntry, 4> kRegistry = {{
    {"alpha_case", false, std::nullopt, {"fuzz/a.cpp", 1, 1, 1, 11}, &mark<0>},
    {"beta_case", false, std::nullopt, {"fuzz/a.cpp", 2, 1, 2, 10}, &mark<1>},
    {"gamma_ignored", true, "not today", {"fuzz/b.cpp", 3, 1, 3, 14}, &mark<2>},
    {"mod::delta_case", false, std::nullopt, {"fuzz/b.cpp", 4, 1, 4, 16}, &mark<3>},
}};

// The environment variables the runner reads.
constexpr std::array<std::string_view, 7> kVariables = {
    "RUST_TEST_THREADS",      "FILE_DROP_KEEP_SANDBOX", "RUST_TEST_TIME_INTEGRATION",
    "RUST_TEST_SHUFFLE_SEED", "RUST_TEST_SHUFFLE",      "TERM",
    "RUST_TEST_NOCAPTURE"};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome session(const std::vector<std::string_view>& argv,
                const std::vector<std::pair<std::string_view, std::string>>& environment) {
  ++current_session;
  std::ostringstream out;
  std::ostringstream err;
  runner::SessionSettings settings;
  settings.most_default_threads = 4;
  settings.environment = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [variable, value] : environment) {
      if (variable == name) return value;
    }
    return std::nullopt;
  };
  const int status = runner::run_session(kRegistry, argv, {out, err, false}, settings);
  return {status, out.str(), err.str()};
}

// "error: ", a message, a line end: one line a terminal shows as it is, with
// no control character and nothing but UTF-8.
void check_error_line(const std::string& err) {
  fuzz::check(err.starts_with("error: ") && err.size() > 8 && err.back() == '\n',
              "a rejection is an error line", fuzz::shown(err));
  const std::string_view message = std::string_view(err).substr(7, err.size() - 8);
  fuzz::check(fuzz::reference_is_valid(message), "the error line is UTF-8", fuzz::shown(err));
  for (std::size_t at = 0; at < message.size(); ++at) {
    const auto byte = static_cast<unsigned char>(message[at]);
    const bool c1 = byte == 0xC2 && at + 1 < message.size() &&
                    static_cast<unsigned char>(message[at + 1]) < 0xA0;
    fuzz::check(byte >= 0x20 && byte != 0x7F && !c1, "the error line holds no control character",
                fuzz::shown(err));
  }
}

}  // namespace

// Pieces cut at NUL: an argument, or, when it starts with byte 1, a variable
// (the next byte picks it) and its value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces = fuzz::split(fuzz::as_text(data, size));
  std::vector<std::string_view> argv = {"suite"};
  std::vector<std::pair<std::string_view, std::string>> environment;
  for (const std::string& piece : pieces) {
    if (piece.size() >= 2 && piece[0] == '\x01') {
      environment.emplace_back(kVariables[static_cast<unsigned char>(piece[1]) % kVariables.size()],
                               piece.substr(2));
    } else {
      argv.push_back(piece);
    }
  }
  // Cases that would touch the disk or wait: a log file, or thousands of threads.
  const auto parsed = runner::parse_options(std::span(argv).subspan(1));
  if (const auto* options = std::get_if<runner::Options>(&parsed)) {
    if (options->logfile || options->test_threads.value_or(1) > 64) return 0;
  }
  for (const auto& [variable, value] : environment) {
    if (variable == "RUST_TEST_THREADS" && value.size() > 2) return 0;
  }

  const Outcome run = session(argv, environment);
  const int run_session_id = current_session.load();
  std::array<bool, 4> ran{};
  for (std::size_t i = 0; i < ran.size(); ++i) ran[i] = ran_in[i] == run_session_id;
  fuzz::check(run.status == 0 || run.status == 101, "the status is 0 or 101",
              std::to_string(run.status));
  bool any_ran = false;
  for (const bool flag : ran) any_ran = any_ran || flag;

  if (std::holds_alternative<runner::OptionError>(parsed)) {
    const std::string& message = std::get<runner::OptionError>(parsed).message;
    fuzz::check(run.status == 101, "a rejected command line ends with 101");
    fuzz::check(!message.empty(), "a rejection says why");
    check_error_line(run.err);
    fuzz::check(run.out.empty() && !any_ran, "a rejected command line runs nothing");
    return 0;
  }
  const runner::Options& options = std::get<runner::Options>(parsed);
  if (run.status == 101) {
    // Accepted by the parser, refused by a setting from the environment.
    check_error_line(run.err);
    fuzz::check(!any_ran, "a refused setting runs nothing");
    return 0;
  }
  fuzz::check(run.err.empty(), "an accepted run says nothing on standard error",
              fuzz::shown(run.err));
  if (options.list || options.help) return 0;

  // First: after "--" every argument is a filter.
  std::vector<std::string_view> listing_argv = argv;
  listing_argv.insert(listing_argv.begin() + 1, "--list");
  const Outcome listing = session(listing_argv, environment);
  const int listing_id = current_session.load();
  fuzz::check(listing.status == 0, "the same arguments with --list are accepted",
              fuzz::shown(listing.err));
  for (std::size_t i = 0; i < kRegistry.size(); ++i) {
    fuzz::check(ran_in[i] != listing_id, "--list runs nothing");
  }
  for (std::size_t i = 0; i < kRegistry.size(); ++i) {
    if (kRegistry[i].disabled) continue;  // listed with --ignored, and then run
    const bool listed = listing.out.find(kRegistry[i].name) != std::string::npos;
    fuzz::check(listed == ran[i], "--list lists exactly the cases the run runs",
                std::string(kRegistry[i].name) + "\n" + fuzz::shown(listing.out));
  }
  return 0;
}
