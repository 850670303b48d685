/*
 * Exercises the packed asset table built from the fixture directory, along with the helpers around
 * it. The tests cover exact-key lookup, walking the stored compressed entries, gathering script
 * hashes for a page's policy, finding inline scripts, picking a content type, and serve_asset,
 * which joins lookup, type and policy into one response.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_assets.hpp"
#include "pack.hpp"
#include "shell/assets.hpp"

namespace zorla::shell {
namespace {

// Keys must match byte for byte, with the leading slash and the same case. A trailing space, a
// doubled slash, a bare directory and the root all miss.
TEST(AssetTable, LooksUpExactKeysOnly) {
  const auto table = test::fixture_assets();
  for (const char* key :
       {"/index.html", "/app.js", "/Docs/Read.Me.txt", "/assets/pixels.png", "/assets/mark.svg"}) {
    auto plain = table.lookup(key);
    ASSERT_TRUE(plain) << key;
    // What lookup returns equals the source file on disk, so it yields the unpacked bytes, not the
    // stored stream.
    EXPECT_EQ(*plain, tools::read_file(std::string(FIXTURE_DIR) + key)) << key;
  }
  for (const char* key : {"app.js", "/App.js", "/APP.JS", "/docs/Read.Me.txt", "/app.js ",
                          "//app.js", "/", "", "/assets", "/assets/"}) {
    EXPECT_FALSE(table.lookup(key)) << key;
  }
}

// walk hands each key with its stored bytes rather than the unpacked content. Keys come in byte
// order, so "/Docs/..." precedes "/app.js" because an uppercase letter sorts before a lowercase
// one.
TEST(AssetTable, WalksEveryEntryWithItsBrotliStream) {
  const auto table = test::fixture_assets();
  std::vector<std::string> keys;
  table.walk([&](std::string_view key, std::span<const unsigned char> stored) {
    keys.emplace_back(key);
    EXPECT_FALSE(stored.empty());
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"/Docs/Read.Me.txt", "/app.js", "/assets/mark.svg",
                                            "/assets/pixels.png", "/index.html"}));
}

// An HTML page's hashes list the external script's hash first and then one hash for each inline
// script. Any other key, even one not in the table, gets only the script hash.
TEST(AssetTable, HashesScriptsAndInlineScripts) {
  const auto table = test::fixture_assets();
  const std::string script =
      tools::policy_hash(tools::read_file(std::string(FIXTURE_DIR) + "/app.js"));
  const std::string inline_script = tools::policy_hash("window.inlineRan = true;");
  EXPECT_EQ(table.policy_hashes("/index.html"), (std::vector<std::string>{script, inline_script}));
  EXPECT_EQ(table.policy_hashes("/app.js"), (std::vector<std::string>{script}));
  EXPECT_EQ(table.policy_hashes("/missing.html"), (std::vector<std::string>{script}));
}

// Tag names match in any case, and inline text is kept exactly, whitespace included. Only an
// attribute named exactly src marks a script as external, so data-src does not. A longer tag name
// such as scripts is not a script, and an empty script still yields one empty string.
TEST(InlineScripts, FindsOnlyScriptsWithoutSource) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"<p>none</p>", {}},
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">\n b() \n</SCRIPT>", {"\n b() \n"}},
      {"<script src=\"x.js\"></script><script>c()</script>", {"c()"}},
      {"<script data-src=\"x\">d()</script>", {"d()"}},
      {"<script defer src=x.js></script>", {}},
      {"<scripts>no</scripts><script>e()</script>", {"e()"}},
      {"<script></script>", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::inline_scripts(c.html), c.scripts) << c.html;
}

// The content is checked first for a known picture signature. When none matches, the key's
// extension decides, and anything else falls back to application/octet-stream.
TEST(ContentType, FollowsSignatureThenName) {
  struct Case {
    const char* key;
    std::string content;
    const char* type;
  };
  // The misnamed .jpg carries the same leading bytes as the .png case and is typed by them. The
  // .svg with those bytes still goes by its name, since an SVG has no signature here.
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/app.css", "body{}", "text/css"},
      {"/app.js", "x()", "text/javascript"},
      {"/a/logo.svg", "<svg/>", "image/svg+xml"},
      // A picture named for another kind still goes by its content; an SVG by its name.
      {"/a/p.png", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"/a/p.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/a/misnamed.jpg", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"/a/f.woff2", "wOF2....", "application/font-woff"},
      {"/a/odd.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},
      {"/a/blob", "???", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key, c.content), c.type) << c.key;
}

// The policy callback reports only how many hashes it was given. index.html has one external and
// one inline script, so it yields "hashes:2". The script response carries no policy at all, and an
// unknown path gives no response.
TEST(ServeAsset, MapsThePathAndSendsThePolicyWithHtmlOnly) {
  const auto table = test::fixture_assets();
  auto policy = [](const std::vector<std::string>& hashes) {
    return "hashes:" + std::to_string(hashes.size());
  };
  auto page = serve_asset(table, "/index.html", policy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_EQ(page->policy, "hashes:2");
  auto script = serve_asset(table, "/app.js", policy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_FALSE(script->policy);
  EXPECT_EQ(script->body, tools::read_file(std::string(FIXTURE_DIR) + "/app.js"));
  EXPECT_FALSE(serve_asset(table, "/nothing.js", policy));
}

}  // namespace
}  // namespace zorla::shell
