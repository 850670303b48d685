/*
 * Checks the JSON text writer: json_string quotes a string and escapes quote, backslash and
 * control bytes, keeping slash, DEL and UTF-8 as they are, while to_json_text writes compact text
 * in insertion order.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zorla::base {
namespace {

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case is built with an explicit length of 3, since a plain literal would end at its
  // first zero byte.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"Grüße ✓ 😀", "\"Grüße ✓ 😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonText, CompactWithKeysInInsertionOrderAndFullU64) {
  Json object = Json::object();
  object["z"] = 1;
  object["a"] = Json::array({true, nullptr});
  object["n"] = UINT64_MAX;
  EXPECT_EQ(to_json_text(object), R"({"z":1,"a":[true,null],"n":18446744073709551615})");
}

}  // namespace
}  // namespace zorla::base
