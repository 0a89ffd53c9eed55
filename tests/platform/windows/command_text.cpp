#include "platform/command_text.h"

#include <string_view>

#include "platform/windows/process_command_line.h"
#include "utf8/utf8.h"
#include "win32/text.h"

namespace fixtures {
namespace {

// Every word in quotes, as the C runtime splits them, so that the shown line
// reads alike whatever a word holds.
std::string crt_argument(std::string_view argument) {
  return quoted_argument(argument, /*always_quoted=*/true);
}

// cmd.exe reads the line before the program does: outside double quotes its
// operators are escaped with a caret, so that a pasted line runs one program.
// A percent sign cannot be escaped on cmd.exe's command line at all; a path
// rarely has one, and then %NAME% is left as it is unless NAME is set.
std::string cmd_escaped(std::string_view line) {
  std::string escaped;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c != '"' && std::string_view("&|<>^()").find(c) != std::string_view::npos) {
      escaped += '^';
    }
    escaped += c;
  }
  return escaped;
}

// A PowerShell single-quoted string: only quotes are special in it, and
// PowerShell takes the typographic single quotes for quotes too.
std::string ps_string(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Piece piece = utf8::next_piece(text, at);
    const std::string_view bytes = text.substr(at, piece.size);
    quoted += bytes;
    // ' and U+2018 to U+201B: each doubled.
    if (bytes == "'" || bytes == "\u2018" || bytes == "\u2019" || bytes == "\u201A" ||
        bytes == "\u201B") {
      quoted += bytes;
    }
    at += piece.size;
  }
  return quoted + "'";
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// A path below the sandbox root is spelt relative to the replay's own root.
std::string rooted_expression(std::string_view text, std::string_view root) {
  if (text == root) return "$root";
  if (text.size() > root.size() && text.starts_with(root) && is_separator(text[root.size()])) {
    return "($root + " + ps_string(text.substr(root.size())) + ")";
  }
  return ps_string(text);
}

std::string base64(std::string_view bytes) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += left > 1 ? kDigits[(group >> 6) & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

}  // namespace

std::string shell_line(const RunRecord& record) {
  std::string line;
  if (!record.working_dir.empty()) line = "cd /d " + crt_argument(record.working_dir) + " && ";
  for (const auto& [name, value] : record.overrides) {
    line += "set \"" + name + "=" + value + "\" && ";
  }
  line += crt_argument(record.program);
  for (const std::string& argument : record.arguments) line += " " + crt_argument(argument);
  return cmd_escaped(line);
}

const std::string_view kReplayScriptName = "replay.ps1";

std::string replay_script(const std::filesystem::path& root, std::span<const SeededEntry> seeded,
                          std::span<const RunRecord> runs) {
  const std::string root_text = win32::to_utf8(root.native());
  // The byte order mark makes Windows PowerShell read the script as UTF-8.
  std::string script =
      "\xEF\xBB\xBF"
      "# Runs this case's tool runs again from the same starting state, in a new\n"
      "# directory each time; the kept sandbox stays as it is.\n"
      "# Run it with: powershell -ExecutionPolicy Bypass -File replay.ps1\n"
      "$ErrorActionPreference = 'Stop'\n"
      "$root = Join-Path ([IO.Path]::GetTempPath()) ('file-drop-replay-' + "
      "[IO.Path]::GetRandomFileName())\n"
      "New-Item -ItemType Directory -Path $root | Out-Null\n"
      "[Console]::Error.WriteLine(\"replaying in $root\")\n"
      "# Quoted as the C runtime splits a command line, so each argument arrives as it is.\n"
      "function Quote-Argument([string]$a) {\n"
      "  '\"' + ($a -replace '(\\\\*)\"', '$1$1\\\"' -replace '(\\\\+)$', '$1$1') + '\"'\n"
      "}\n";
  for (const SeededEntry& entry : seeded) {
    const std::string target =
        "(Join-Path $root " + ps_string(win32::to_utf8(entry.relative.native())) + ")";
    if (entry.bytes) {
      script += "[IO.File]::WriteAllBytes(" + target + ", [Convert]::FromBase64String('" +
                base64(*entry.bytes) + "'))\n";
    } else {
      script += "New-Item -ItemType Directory -Force -Path " + target + " | Out-Null\n";
    }
  }
  for (const RunRecord& run : runs) {
    script += "$run = New-Object System.Diagnostics.ProcessStartInfo\n";
    script += "$run.FileName = " + rooted_expression(run.program, root_text) + "\n";
    script += "$run.Arguments = (@(";
    for (std::size_t i = 0; i < run.arguments.size(); ++i) {
      script += (i == 0 ? "" : ", ") + rooted_expression(run.arguments[i], root_text);
    }
    script += ") | ForEach-Object { Quote-Argument $_ }) -join ' '\n";
    script += "$run.UseShellExecute = $false\n";
    if (!run.working_dir.empty()) {
      script += "$run.WorkingDirectory = " + rooted_expression(run.working_dir, root_text) + "\n";
    }
    // The dictionary ignores case, as Windows does: an override replaces an
    // inherited variable whatever its case.
    for (const auto& [name, value] : run.overrides) {
      script += "$run.EnvironmentVariables[" + ps_string(name) +
                "] = " + rooted_expression(value, root_text) + "\n";
    }
    script += "$process = [Diagnostics.Process]::Start($run)\n";
    if (run.time_limit) {
      const std::string ms = std::to_string(run.time_limit->count());
      script += "if (-not $process.WaitForExit(" + ms +
                ")) { $process.Kill(); $process.WaitForExit(); \"exit status: 1 (ended at the "
                "time limit of " +
                ms + " ms)\" } else { \"exit status: $($process.ExitCode)\" }\n";
    } else {
      script += "$process.WaitForExit(); \"exit status: $($process.ExitCode)\"\n";
    }
  }
  return script;
}

}  // namespace fixtures
