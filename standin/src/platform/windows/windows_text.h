// Text at the edge of the Windows API: paths and values go to the system as
// UTF-16 and come back as UTF-8; system errors become their message text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vesk::win {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for the error, without its trailing line break, and
// the code: "Access is denied. (error 5)".
std::string error_text(DWORD error);

// "<what>: <error_text(error)>" as a Failure.
[[noreturn]] void fail(const std::string& what, DWORD error = ::GetLastError());

}  // namespace vesk::win
