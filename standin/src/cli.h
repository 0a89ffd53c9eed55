// The command line: what to run, or help, or what is wrong with it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

inline constexpr int kExitUsage = 2;

struct HelpRequest {
  std::string text;
};

struct PollListen {
  std::string agent;
  bool setup = false;
  std::optional<long> timeout_s;
  std::optional<long> pulse_s;
};

struct PsycheDownload {
  std::string agent;
};

struct LiveStart {
  std::string agent;
  std::optional<long> period_s;
};

struct UsageError {
  std::string problem;  // one line, no line end
  std::string usage;    // the usage line(s) of the command concerned
};

using Parsed = std::variant<HelpRequest, PollListen, PsycheDownload, LiveStart, UsageError>;

// args excludes the program name. An unsafe agent name is a UsageError.
Parsed parse_command_line(const std::vector<std::string>& args);

}  // namespace vesk
