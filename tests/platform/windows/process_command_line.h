#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The command line a Windows program receives is one string, which its C
// runtime splits back into arguments. These build that string so that each
// argument arrives byte for byte.
namespace fixtures {

// One argument quoted by the rules the C runtime splits by: plain when it is
// non-empty and holds no blank or quote (unless always_quoted); otherwise in
// quotes, with each quote escaped and the backslashes before a quote (or
// before the closing quote) doubled. UTF-8 in, UTF-8 out: only ASCII
// characters are added.
std::string quoted_argument(std::string_view argument, bool always_quoted = false);

// The program in quotes (the runtime takes the first word up to the next
// quote, without escapes; a Windows path holds no quote), then each argument
// quoted, separated by single spaces.
std::wstring command_line_of(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments);

// Whether the program is a batch file (.bat or .cmd in any case): the system
// runs those through cmd.exe, which parses the command line again by rules
// of its own, so no quoting above keeps an argument from becoming a command.
bool is_batch_file(const std::filesystem::path& program);

}  // namespace fixtures
