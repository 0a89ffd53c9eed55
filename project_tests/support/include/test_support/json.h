#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A strict JSON reader (RFC 8259): strings are decoded exactly, every escape
// and surrogate pair included, and raw text must be valid UTF-8; numbers keep
// their text. Enough to read machine output back byte for byte.
namespace test_support {

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;  // in the order of the text

struct JsonNumber {
  std::string text;
};

struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> value;

  // The value as one kind; std::bad_variant_access when it is another.
  const JsonObject& object() const { return std::get<JsonObject>(value); }
  const JsonArray& array() const { return std::get<JsonArray>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  bool boolean() const { return std::get<bool>(value); }
  double number() const;

  // The member of this object; std::out_of_range when it has none by that name.
  const JsonValue& at(std::string_view name) const;
  bool has(std::string_view name) const;

  // The member's string, or nullptr when this is no object, the member is
  // missing or it is not a string.
  const std::string* string_member(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One whole JSON text; anything but white space after it is an error.
// Throws JsonError, saying what is wrong and at which offset.
JsonValue parse_json(std::string_view text);

}  // namespace test_support
