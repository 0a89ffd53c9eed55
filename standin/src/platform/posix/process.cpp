#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "failure.h"

namespace vesk::platform {
namespace {

// Sets the signal's disposition to ignore.
void ignore_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal, &action, nullptr) != 0) {
    fail_errno("cannot ignore signal " + std::to_string(signal));
  }
}

}  // namespace

void prepare_process() {
  // Failed writes come back as errors (EPIPE, EFBIG) instead of killing the
  // process halfway through recording a drop.
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
  // A writer opening a drop that we hold a read lease on sends this; the
  // lease is checked and let go at the next step of taking the drop.
  ignore_signal(SIGIO);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

size_t absolute_path_length(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path.size();
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return (cwd ? std::strlen(cwd.get()) + 1 : 0) + path.size();
}

std::string system_error_text(int code) {
  return std::strerror(code);
}

}  // namespace vesk::platform
