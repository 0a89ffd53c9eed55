#pragma once

namespace utf8 {

// Lower-case hexadecimal digits, for every escape the project writes.
inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace utf8
