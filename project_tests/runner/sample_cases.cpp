#include "sample_cases.h"

#include <array>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "runner/case_failure.h"
#include "session.h"

namespace runner_test {
namespace {

using runner::TestCaseEntry;

void adds() {}
void divides_by_zero() {
  throw runner::CaseFailure(std::string(kTrickyText));
}
void throws_runtime_error() {
  throw std::runtime_error(std::string(kRuntimeErrorText));
}
void throws_int() {
  throw 7;
}
void empty_body() {}
void fails_as_expected() {
  throw runner::CaseFailure("as planned");
}

TestCaseEntry entry(std::string_view name, runner::RunFunction run) {
  TestCaseEntry made;
  made.name = name;
  made.source = {"tests/sample_cases.cpp", 10, 4, 10, static_cast<unsigned>(4 + name.size())};
  made.run = run;
  return made;
}

TestCaseEntry disabled(TestCaseEntry made, std::optional<std::string_view> reason) {
  made.disabled = true;
  made.reason = reason;
  return made;
}

TestCaseEntry expecting_failure(TestCaseEntry made) {
  made.expects_failure = true;
  return made;
}

const std::array kRegistry = {
    entry("math::adds", &runner::run_case<&adds>),
    entry("math::divides_by_zero", &runner::run_case<&divides_by_zero>),
    entry("io::throws_runtime_error", &runner::run_case<&throws_runtime_error>),
    entry("io::throws_int", &runner::run_case<&throws_int>),
    disabled(entry("slow::disabled_with_reason", &runner::run_case<&empty_body>), kReason),
    disabled(entry("slow::disabled_without_reason", &runner::run_case<&empty_body>), std::nullopt),
    expecting_failure(entry("expect::fails_as_expected", &runner::run_case<&fails_as_expected>)),
    expecting_failure(entry("expect::passes_unexpectedly", &runner::run_case<&adds>)),
};

}  // namespace

std::span<const TestCaseEntry> sample_registry() {
  return kRegistry;
}

SessionRun run_in_process(std::span<const TestCaseEntry> registry,
                          std::vector<std::string_view> args, bool terminal) {
  args.insert(args.begin(), "prog");
  std::ostringstream out;
  std::ostringstream err;
  const int status = runner::run_session(registry, args, {out, err, terminal}, {2});
  return {status, out.str(), err.str()};
}

std::string without_times(const std::string& text) {
  static const std::regex kTime("finished in [0-9]+\\.[0-9]{2}s");
  return std::regex_replace(text, kTime, "finished in T");
}

}  // namespace runner_test
