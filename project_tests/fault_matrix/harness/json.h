#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Just enough JSON to read the runner's event lines exactly: strings with
// every escape (surrogate pairs included), numbers kept as their text.
namespace fault_harness {

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;  // in the order of the text

struct JsonNumber {
  std::string text;
};

struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> value;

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
JsonValue parse_json(std::string_view text);

}  // namespace fault_harness
