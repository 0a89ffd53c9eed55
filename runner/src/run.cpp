#include "runner/run.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "interrupt_handlers.h"
#include "session.h"

namespace runner {
namespace {

unsigned default_thread_count() {
  return std::max(1u, std::thread::hardware_concurrency());
}

int run_with_handlers(std::span<const TestCaseEntry> registry,
                      std::span<const std::string_view> args) {
  try {
    const InterruptHandlers handlers;
    return run_session(registry, args, {std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1},
                       {default_thread_count()});
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return 101;
  }
}

}  // namespace

int run_tests(std::span<const TestCaseEntry> registry, int argc, const char* const* argv) {
  const std::vector<std::string_view> args(argv, argv + std::max(argc, 0));
  const int status = run_with_handlers(registry, args);
  std::cout.flush();
  if (const int signal = caught_signal(); signal != 0) reraise(signal);
  return status;
}

}  // namespace runner
