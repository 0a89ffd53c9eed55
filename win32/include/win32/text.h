// Text at the edge of the Windows API: paths and values go to the system as
// UTF-16 and come back as UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

// Invalid UTF-8 becomes U+FFFD, unpaired surrogates too on the way back.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for the error code (FormatMessageW), without its
// trailing line break: "Access is denied.". Empty when the system has none.
std::string system_message(DWORD error);

}  // namespace win32
