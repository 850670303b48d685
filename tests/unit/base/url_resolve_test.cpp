#include "base/url_resolve.hpp"

#include <gtest/gtest.h>

namespace zorla::base {
namespace {

TEST(ResolveUrl, FollowsTheStandardsExamples) {
  // RFC 3986 §5.4, less the fragments, which are never sent, and with "/" for the empty path
  // under a host, which http reads as the same address.
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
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
  EXPECT_EQ(resolve_url("https://h", "?q"), "https://h/?q");
  EXPECT_EQ(resolve_url("https://h:8443?q=1", ""), "https://h:8443/?q=1");
  EXPECT_EQ(resolve_url("https://h", "g"), "https://h/g");
  // What RFC 3986 allows raw in a path or a query stays raw; the rest is escaped once, a "%"
  // that begins no escape included.
  EXPECT_EQ(resolve_url(base, "/p-._~!$&'()*+,;=:@/?q-._~!$&'()*+,;=:@/?"),
            "https://h/p-._~!$&'()*+,;=:@/?q-._~!$&'()*+,;=:@/?");
  EXPECT_EQ(resolve_url(base, "/\"<>[\\]^`{|}?\"<>[\\]^`{|}"),
            "https://h/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D?%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D");
  EXPECT_EQ(resolve_url(base, "/a%zz%4?%41%"), "https://h/a%25zz%254?%41%25");
  for (const char* reference : {"a\tb", "a\nb", "a\rb", "/\x7F"}) {
    EXPECT_EQ(resolve_url(base, reference), std::nullopt) << reference;
  }
  for (const char* base_without_host : {"/d/s", "https:/d/s", "https:///d", ""}) {
    EXPECT_EQ(resolve_url(base_without_host, "g"), std::nullopt) << base_without_host;
  }
}

// One verdict on every address's authority, so both transports connect to the same place or
// neither does.
TEST(HttpTarget, SplitsOnlyAddressesBothTransportsReadAlike) {
  struct Case {
    const char* url;
    bool secure = false;
    const char* host = nullptr;  // none: refused
    uint16_t port = 0;
    const char* target = "";
  };
  const Case cases[] = {
      {"https://example.com/a?b", true, "example.com", 443, "/a?b"},
      {"HTTP://Ex-1.example:8080", false, "Ex-1.example", 8080, "/"},
      {"http://127.0.0.1:65535?q=1#f", false, "127.0.0.1", 65535, "/?q=1"},
      {"https://0x7f.example/a/../b", true, "0x7f.example", 443, "/b"},
      {"https://h:00443/x", true, "h", 443, "/x"},
      {"https://255.255.255.255/", true, "255.255.255.255", 443, "/"},
      // A user name or password in the address.
      {"https://user:pw@h/x"},
      {"https://user@h/x"},
      {"https://@h/x"},
      // Numeric hosts that aren't a dotted quad.
      {"http://2130706433/"},
      {"http://127.1/"},
      {"http://0x7f.0.0.1/"},
      {"http://0x7f000001/"},
      {"http://127.000.000.001/"},
      {"http://0177.0.0.1/"},
      {"http://256.0.0.1/"},
      {"http://1.2.3.4.5/"},
      {"http://example.123/"},
      // IPv6 literals, and hosts that aren't host names.
      {"http://[::1]/"},
      {"http://[::1]:80/"},
      {"http://ex_ample.com/"},
      {"http://-ex.com/"},
      {"http://ex-.com/"},
      {"http://ex..com/"},
      {"http://example.com./"},
      {"http://\xC3\xA9.example/"},
      {"http://ex%41mple.com/"},
      {"http:///x"},
      // Ports.
      {"http://h:/x"},
      {"http://h:0/x"},
      {"http://h:65536/x"},
      {"http://h:123456/x"},
      {"http://h:47741./x"},
      {"http://h:8x/x"},
      {"http://h:-1/x"},
      {"http://h:1:2/x"},
      // Schemes other than http and https.
      {"ftp://h/x"},
      {"https:h/x"},
      {"//h/x"},
  };
  for (const auto& c : cases) {
    const auto target = http_target(c.url);
    if (!c.host) {
      EXPECT_EQ(target, std::nullopt) << c.url << " -> " << target->url();
      continue;
    }
    ASSERT_TRUE(target) << c.url;
    EXPECT_EQ(target->secure, c.secure) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
    EXPECT_EQ(target->target, c.target) << c.url;
  }
  EXPECT_EQ(http_target("https://h:443/x")->url(), "https://h/x");
  EXPECT_EQ(http_target("http://h:443/x?y")->url(), "http://h:443/x?y");
}

}  // namespace
}  // namespace zorla::base
