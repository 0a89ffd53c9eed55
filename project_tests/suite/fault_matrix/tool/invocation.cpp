#include "invocation.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "test_support/files.h"
#include "utf8/path.h"

namespace faulty {

namespace fs = std::filesystem;

namespace {

// Read as UTF-8 on every system (on Windows a plain string would be read in
// the ANSI code page).
fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return utf8::to_path(value ? value : "");
}

Drop read_drop(const fs::path& work, const std::string& agent, std::string kind) {
  fs::path path = work / ".claude" / (agent + "-" + kind + ".md");
  std::optional<std::string> body = test_support::read_whole_file(path);
  return Drop{std::move(kind), std::move(path), std::move(body)};
}

}  // namespace

Invocation read_invocation(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Invocation in;
  // poll <agent> listen ... | live psyche-download <agent> | live start <agent> ...
  if (args.size() >= 3 && args[0] == "poll" && args[2] == "listen") {
    in.command = Command::listen;
    in.agent = args[1];
  } else if (args.size() >= 3 && args[0] == "live" && args[1] == "psyche-download") {
    in.command = Command::psyche_download;
    in.agent = args[2];
  } else if (args.size() >= 3 && args[0] == "live" && args[1] == "start") {
    in.command = Command::live_start;
    in.agent = args[2];
  }
  in.home = env_path("HOME");
  in.store = env_path("QEL_HOME");
  std::error_code error;
  in.work = fs::current_path(error);
  if (!in.agent.empty()) {
    in.commune = read_drop(in.work, in.agent, "commune");
    in.signoff = read_drop(in.work, in.agent, "signoff");
  }
  return in;
}

}  // namespace faulty
