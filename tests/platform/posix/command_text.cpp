#include "platform/command_text.h"

#include <cstdio>

namespace fixtures {
namespace {

// One word for a POSIX shell: inside single quotes every byte is literal, and
// a single quote itself is closed, escaped and reopened.
std::string shell_word(std::string_view word) {
  std::string text = "'";
  for (const char c : word) {
    if (c == '\'') {
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

// `word`, the program as a shell word, for the place after env's NAME=VALUE
// words. env would take a program path holding '=' for one more variable, so
// such a program is started through sh, which takes it as it is.
std::string env_program_words(std::string_view program, std::string word) {
  if (program.find('=') == std::string_view::npos) return word;
  return "/bin/sh -c 'exec \"$0\" \"$@\"' " + word;
}

// A path below the sandbox root is spelt relative to the replay's own root.
std::string rooted_word(std::string_view text, std::string_view root) {
  if (text == root) return "\"$root\"";
  if (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/') {
    return "\"$root\"" + shell_word(text.substr(root.size()));
  }
  return shell_word(text);
}

// printf's format with every byte but plain ones as an octal escape, so that
// the file gets exactly these bytes whatever they are. '-' is not plain: a
// format starting with it would be read as an option.
std::string printf_format(std::string_view bytes) {
  std::string format;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view(" _.,:/=+{}[]\"").find(c) != std::string_view::npos;
    if (plain) {
      format += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      format += escape;
    }
  }
  return format;
}

std::string whole_seconds_up(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000);
}

}  // namespace

std::string shell_line(const RunRecord& record) {
  std::string line;
  if (!record.working_dir.empty()) line = "cd " + shell_word(record.working_dir) + " && ";
  if (!record.overrides.empty()) {
    line += "env";
    for (const auto& [name, value] : record.overrides) line += " " + shell_word(name + "=" + value);
    line += " ";
  }
  line += env_program_words(record.program, shell_word(record.program));
  for (const std::string& argument : record.arguments) line += " " + shell_word(argument);
  return line;
}

const std::string_view kReplayScriptName = "replay.sh";

std::string replay_script(const std::filesystem::path& root, std::span<const SeededEntry> seeded,
                          std::span<const RunRecord> runs) {
  const std::string& root_text = root.native();
  std::string script =
      "#!/bin/sh\n"
      "# Runs this case's tool runs again from the same starting state, in a new\n"
      "# directory each time; the kept sandbox stays as it is.\n"
      "root=$(mktemp -d \"${TMPDIR:-/tmp}/file-drop-replay-XXXXXX\") || exit 1\n"
      "echo \"replaying in $root\" >&2\n";
  for (const SeededEntry& entry : seeded) {
    const std::string target = "\"$root\"/" + shell_word(entry.relative.native());
    if (entry.bytes) {
      script += "printf '" + printf_format(*entry.bytes) + "' > " + target + " || exit 1\n";
    } else {
      script += "mkdir -p " + target + " || exit 1\n";
    }
  }
  for (const RunRecord& run : runs) {
    std::string command = "(";
    if (!run.working_dir.empty())
      command += "cd " + rooted_word(run.working_dir, root_text) + " && ";
    command += "exec env";
    for (const auto& [name, value] : run.overrides) {
      command += " " + shell_word(name + "=") + rooted_word(value, root_text);
    }
    if (run.time_limit) command += " timeout -s KILL " + whole_seconds_up(*run.time_limit);
    command += " " + env_program_words(run.program, rooted_word(run.program, root_text));
    for (const std::string& argument : run.arguments) {
      command += " " + rooted_word(argument, root_text);
    }
    script += command + ")\n";
    script += "status=$?\n";
    if (run.time_limit) {
      // timeout's SIGKILL is the suite's own kill at the limit, not the tool's doing.
      script +=
          "if [ \"$status\" -eq 137 ]; then echo \"exit status: 137 (killed at the time limit of " +
          whole_seconds_up(*run.time_limit) + " s)\"; else echo \"exit status: $status\"; fi\n";
    } else {
      script += "echo \"exit status: $status\"\n";
    }
  }
  return script;
}

}  // namespace fixtures
