#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Options a test binary adds to the runner's own, for what its cases need to
// be told (the runner knows nothing of what they mean).
namespace runner {

// Parsed with the runner's rules (--name VALUE or --name=VALUE, at most
// once), listed in --help after the runner's options, and read by the cases
// through option_value().
struct ExtraOption {
  std::string_view name;        // without the leading "--"
  std::string_view value_name;  // as --help shows the value: "MS", "failed|all|none"
  std::string help;             // what --help says; a line feed starts a new line
  // Read when the command line leaves the option out (empty: none), so that a
  // binary started by CTest can be told too. An empty value counts as unset.
  std::string_view environment;
  // Why a value is wrong, as the end of a sentence that starts with the option
  // or the variable ("must be a number (error: ...)"); nothing when it is right.
  std::optional<std::string> (*check)(std::string_view value) = nullptr;
};

// An unsigned decimal as Rust's integer parser reads it (an optional leading
// '+', digits only), or the parser's own error text: for options that take a
// number, so that their errors read like the runner's.
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// The value the running binary got for its option `name`: from the command
// line, else from the option's variable. Nothing when neither gave one, and
// outside run_tests().
std::optional<std::string_view> option_value(std::string_view name) noexcept;

}  // namespace runner
