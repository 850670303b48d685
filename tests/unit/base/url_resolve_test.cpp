#include "base/url_resolve.hpp"

#include <gtest/gtest.h>

namespace zorla::base {
namespace {

TEST(ResolveUrl, FollowsTheStandardsExamples) {
  // RFC 3986 §5.4, less the fragments, which are never sent.
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"https://h:8443/x/../y?z#f", "https://h:8443/y?z"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(resolve_url(base, reference), expected) << reference;
  }
}

TEST(ResolveUrl, EncodesOnceAndRefusesControls) {
  const std::string base = "https://h/d/s";
  EXPECT_EQ(resolve_url(base, "\xC3\xA9t\xC3\xA9"), "https://h/d/%C3%A9t%C3%A9");
  EXPECT_EQ(resolve_url(base, "%C3%A9 x"), "https://h/d/%C3%A9%20x");
  EXPECT_EQ(resolve_url("https://h", "?q"), "https://h?q");
  EXPECT_EQ(resolve_url("https://h", "g"), "https://h/g");
  for (const char* reference : {"a\tb", "a\nb", "a\rb", "/\x7F"}) {
    EXPECT_EQ(resolve_url(base, reference), std::nullopt) << reference;
  }
  for (const char* base_without_host : {"/d/s", "https:/d/s", "https:///d", ""}) {
    EXPECT_EQ(resolve_url(base_without_host, "g"), std::nullopt) << base_without_host;
  }
}

}  // namespace
}  // namespace zorla::base
