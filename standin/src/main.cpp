// vesk (stand-in): the tool the file-drop suite runs, reduced to what the suite
// needs of it. See `vesk --help`.
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "console.h"
#include "failure.h"
#include "platform/process.h"

namespace {

// Merges the lambdas below into one visitor, so std::visit calls the one whose parameter matches
// the parsed alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas it is given.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

int main(int argc, char** argv) {
  // Any exception from parsing or a command, Failure included, lands in the catch below: its
  // message goes to standard error and the exit code becomes kExitFailure.
  try {
    const std::vector<std::string> args = vesk::platform::arguments(argc, argv);
    vesk::platform::prepare_process();
    // Help exits 0, or 1 when standard output fails; a usage error exits kExitUsage; each command
    // returns its own code.
    return std::visit(
        Overload{
            [](const vesk::HelpRequest& help) { return vesk::out(help.text) ? 0 : 1; },
            [](const vesk::UsageError& usage) {
              // The problem line gets its line end here; the usage text is written as it stands.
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
