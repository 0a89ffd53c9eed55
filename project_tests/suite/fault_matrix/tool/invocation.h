#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace faulty {

enum class Command { listen, psyche_download, live_start, unknown };

// One drop file of the agent in the work directory; no body when absent.
struct Drop {
  std::string kind;
  std::filesystem::path path;
  std::optional<std::string> body;
};

// What the tool was asked to do and where.
struct Invocation {
  Command command = Command::unknown;
  std::string agent;
  std::filesystem::path home;   // $HOME
  std::filesystem::path store;  // $QEL_HOME
  std::filesystem::path work;   // the working directory
  Drop commune;
  Drop signoff;
};

Invocation read_invocation(int argc, char** argv);

}  // namespace faulty
