#include "platform/windows/process_command_line.h"

#include <cstddef>

#include "win32/text.h"

namespace fixtures {

std::string quoted_argument(std::string_view argument, bool always_quoted) {
  if (!always_quoted && !argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and one more escapes the quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');  // backslashes before anything else are literal
    }
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');  // so that the closing quote stays a quote
  quoted += '"';
  return quoted;
}

std::wstring command_line_of(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const std::string& argument : arguments) {
    line += L' ';
    line += win32::to_wide(quoted_argument(argument));
  }
  return line;
}

bool is_batch_file(const std::filesystem::path& program) {
  std::wstring extension = program.extension().native();
  for (wchar_t& c : extension) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return extension == L".bat" || extension == L".cmd";
}

}  // namespace fixtures
