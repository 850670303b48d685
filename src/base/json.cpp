#include "base/json.hpp"

namespace zorla::base {

std::string to_json_text(const Json& value) {
  // Replace, not throw, on invalid UTF-8: every text we write was decoded with replacement
  // already, and an answer must never fail to serialise.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace zorla::base
