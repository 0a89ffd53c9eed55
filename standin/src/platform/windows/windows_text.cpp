#include "windows_text.h"

#include "failure.h"
#include "win32/text.h"

namespace vesk::win {

std::wstring to_wide(std::string_view utf8) {
  return win32::to_wide(utf8);
}

std::string to_utf8(std::wstring_view wide) {
  return win32::to_utf8(wide);
}

std::string error_text(DWORD error) {
  std::string message = win32::system_message(error);
  // The stand-in's own texts end in "(error N)", not in the system's full stop.
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  if (message.empty()) message = "unknown error";
  return message + " (error " + std::to_string(error) + ")";
}

void fail(const std::string& what, DWORD error) {
  throw Failure(what + ": " + error_text(error));
}

}  // namespace vesk::win
