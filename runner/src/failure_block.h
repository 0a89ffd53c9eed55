#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// What the runner prints of one failed case by default.
inline constexpr std::size_t kDefaultFailureTextLimit = 64 * 1024;

// `text` when it holds at most `limit` bytes (or `limit` is 0); otherwise its
// first and last bytes, about `limit` in all and cut between characters, with a
// line saying how many bytes were left out between them.
std::string bounded_text(std::string_view text, std::size_t limit);

// A failed case's block: its text and a line feed, then, when the failure's
// source site or a diagnosis is known, a blank line, "at FILE:LINE" and the
// diagnosis. Text and diagnosis are each bounded by `limit`.
std::string failure_block(std::string_view text, std::string_view site, std::string_view diagnosis,
                          std::size_t limit);

}  // namespace runner
