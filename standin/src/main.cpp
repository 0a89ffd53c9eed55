// vesk (stand-in): the tool the file-drop suite runs, reduced to what the suite
// needs of it. See `vesk --help`.
#include <signal.h>

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "console.h"
#include "failure.h"

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Sets the signal's disposition to ignore.
void ignore_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal, &action, nullptr) != 0) {
    vesk::fail_errno("cannot ignore signal " + std::to_string(signal));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // Failed writes come back as errors (EPIPE, EFBIG) instead of killing the
    // process halfway through recording a drop.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);
    // A writer opening a drop that we hold a read lease on sends this; the
    // lease is checked and let go at the next step of taking the drop.
    ignore_signal(SIGIO);
    return std::visit(
        Overload{
            [](const vesk::HelpRequest& help) { return vesk::out(help.text) ? 0 : 1; },
            [](const vesk::UsageError& usage) {
              vesk::err("vesk: " + usage.problem + "\n" + usage.usage);
              return vesk::kExitUsage;
            },
            [](const vesk::PollListen& cmd) { return vesk::run_poll_listen(cmd); },
            [](const vesk::PsycheDownload& cmd) { return vesk::run_psyche_download(cmd); },
            [](const vesk::LiveStart& cmd) { return vesk::run_live_start(cmd); },
        },
        vesk::parse_command_line(args));
  } catch (const std::exception& e) {
    vesk::err(std::string("vesk: ") + e.what() + "\n");
    return vesk::kExitFailure;
  }
}
