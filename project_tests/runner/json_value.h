#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner_test {

// A parsed JSON value. Strings hold UTF-8.
struct JsonValue {
  using Object = std::map<std::string, JsonValue>;
  using Array = std::vector<JsonValue>;
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      value;

  const Object& object() const { return *std::get<std::shared_ptr<Object>>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  double number() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }

  // The member's value, which must exist.
  const JsonValue& at(const std::string& key) const { return object().at(key); }
  bool has(const std::string& key) const { return object().contains(key); }
};

// Parses exactly one JSON text (RFC 8259, strictly: raw control characters,
// invalid UTF-8 and trailing text are errors); the error message when it is not one.
std::variant<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace runner_test
