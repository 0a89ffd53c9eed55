/*
 * Declares the suite's two extra options, keep-sandbox and leak-timeout, and reads their values
 * back. kOptions gives the runner each option's name, placeholder, help text, a second name string
 * (empty for leak-timeout) and a checker. A checker returns an error text for a value it refuses,
 * or nothing. keep_sandbox and leak_timeout parse the value again with the same helpers the
 * checkers use, and fall back to their defaults when the value is absent or does not parse.
 */
#include "suite_options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fixtures/tool_command.h"

namespace suite {
namespace {

constexpr std::string_view kKeepSandbox = "keep-sandbox";
constexpr std::string_view kLeakTimeout = "leak-timeout";

// Exact matches only, so "Failed" or " all" gives nullopt.
std::optional<fixtures::KeepSandbox> keep_choice(std::string_view text) {
  if (text == "none") return fixtures::KeepSandbox::never;
  if (text == "failed") return fixtures::KeepSandbox::if_failed;
  if (text == "all") return fixtures::KeepSandbox::always;
  return std::nullopt;
}

std::optional<std::string> check_keep(std::string_view text) {
  if (keep_choice(text)) return std::nullopt;
  return "must be failed, all or none (was " + std::string(text) + ")";
}

// Longer than any run could wait; keeps the later time arithmetic clear of overflow.
constexpr std::uint64_t kLongestLeakTimeoutMs = 24ULL * 3600 * 1000;

// Values above the cap are clamped, not refused: "100000000" gives 86400000 ms. The clamp also
// keeps the cast to int64 from overflowing.
std::variant<std::chrono::milliseconds, std::string> leak_timeout_of(std::string_view text) {
  const auto parsed = runner::parse_unsigned(text);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    return "must be a number of milliseconds (error: " + *error + ")";
  }
  const std::uint64_t ms = std::min(std::get<std::uint64_t>(parsed), kLongestLeakTimeoutMs);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Built on leak_timeout_of, so the checker refuses exactly the text that leak_timeout would
// replace with its default.
std::optional<std::string> check_leak_timeout(std::string_view text) {
  auto parsed = leak_timeout_of(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  return std::nullopt;
}

// keep-sandbox passes FILE_DROP_KEEP_SANDBOX where leak-timeout passes an empty string. The
// leak-timeout help text embeds kDefaultLeakGrace, so the text shown follows that constant.
const std::array<runner::ExtraOption, 2> kOptions = {
    runner::ExtraOption{kKeepSandbox, "failed|all|none",
                        "Keep the sandboxes of failed (or all) cases, with the\n"
                        "suite's replay.sh and run.json beside them (default:\n"
                        "FILE_DROP_KEEP_SANDBOX, else none)",
                        "FILE_DROP_KEEP_SANDBOX", check_keep},
    runner::ExtraOption{kLeakTimeout, "MS",
                        "How long a run waits for output held open by a process\n"
                        "its child left behind (default " +
                            std::to_string(fixtures::kDefaultLeakGrace.count()) + ")",
                        "", check_leak_timeout},
};

}  // namespace

std::span<const runner::ExtraOption> options() {
  return kOptions;
}

// An absent or unrecognised value both give never.
fixtures::KeepSandbox keep_sandbox() noexcept {
  const std::optional<std::string_view> given = runner::option_value(kKeepSandbox);
  return given ? keep_choice(*given).value_or(fixtures::KeepSandbox::never)
               : fixtures::KeepSandbox::never;
}

// A value that does not parse falls back to kDefaultLeakGrace rather than failing the read.
std::chrono::milliseconds leak_timeout() noexcept {
  const std::optional<std::string_view> given = runner::option_value(kLeakTimeout);
  if (!given) return fixtures::kDefaultLeakGrace;
  const auto parsed = leak_timeout_of(*given);
  const auto* timeout = std::get_if<std::chrono::milliseconds>(&parsed);
  return timeout ? *timeout : fixtures::kDefaultLeakGrace;
}

}  // namespace suite
