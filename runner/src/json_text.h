#pragma once

#include <string>
#include <string_view>

namespace runner {

// `text` as a JSON string literal, quotes included. Invalid UTF-8 becomes U+FFFD
// so that the result is always valid JSON.
std::string json_string(std::string_view text);

}  // namespace runner
