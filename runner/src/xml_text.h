#pragma once

#include <string>
#include <string_view>

namespace runner {

// `text` escaped for XML 1.0 attribute values and element content. Characters
// XML 1.0 forbids (most control characters, U+FFFE, U+FFFF) and invalid UTF-8
// become U+FFFD; line breaks and tabs are written as character references so
// that attribute values keep them.
std::string xml_escape(std::string_view text);

}  // namespace runner
