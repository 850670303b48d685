// JSON reading and compact writing with the escaping every answer and event uses.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorla::base {

// Insertion order is kept so records serialise with their keys in declaration order.
using Json = nlohmann::ordered_json;

// Compact text: no white space; `"` and `\` escaped, \b \f \n \r \t, other controls as \u00xx
// (lower-case hex); the solidus, DEL and non-ASCII characters written unchanged.
std::string to_json_text(const Json& value);

// One JSON string literal holding `text`.
std::string json_string(std::string_view text);

}  // namespace zorla::base
