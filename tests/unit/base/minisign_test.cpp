#include <gtest/gtest.h>

#include <filesystem>

#include "base/minisign.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

namespace zorla::base {
namespace {

std::string fixture(const std::string& name) {
  return test::read_file(std::filesystem::path(ZORLA_TEST_DATA_DIR) / "minisign" / name);
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/+/", "\xfb\xff\xbf"},
      {"YQ", std::nullopt},      // fill missing
      {"YQ=", std::nullopt},     // fill short
      {"YQ===", std::nullopt},   // fill too long
      {"YR==", std::nullopt},    // spare bits set
      {"YW Jj", std::nullopt},   // space inside
      {"YWJj\n", std::nullopt},  // line break at the end
      {"YW\nJj", std::nullopt},  // line break inside
      {"YWJj-_", std::nullopt},  // the URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

// Signatures made by the minisign tool itself, in both of its formats.
TEST(Minisign, ToolMadeSignaturesVerify) {
  const std::string payload = fixture("payload.bin");
  const std::string key = test::base64(fixture("test.pub"));
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    const std::string signature = fixture(name);
    ASSERT_FALSE(signature.empty()) << name;
    EXPECT_TRUE(verify_minisign(payload, test::base64(signature), key)) << name;
    EXPECT_EQ(verify_minisign(payload + "x", test::base64(signature), key).error(),
              MinisignFailure::check_failed)
        << name;
  }
  const auto parsed = parse_minisign_signature(fixture("prehashed.minisig"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:payload.bin\thashed");
}

TEST(Minisign, FailuresComeInTheirOrder) {
  const test::MinisignKey key;
  const test::MinisignKey other;
  const std::string bytes = "installer bytes";
  const std::string good_key = key.public_key_base64();
  const std::string good_sig = key.sign(bytes);
  const std::string not_utf8 = test::base64("\xff\xfe");
  std::string edited = key.signature_file(bytes);
  edited.replace(edited.find("timestamp"), 9, "TIMESTAMP");
  std::string crlf = key.signature_file(bytes);
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, 1, '\r');
  }

  using enum MinisignFailure;
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
    std::optional<MinisignFailure> failure;
  };
  const Case cases[] = {
      {"prehashed", good_sig, good_key, std::nullopt},
      {"legacy", key.sign(bytes, false), good_key, std::nullopt},
      {"carriage returns", test::base64(crlf), good_key, std::nullopt},
      {"key not base64", good_sig, good_key + "!", bad_key},
      {"key not UTF-8", good_sig, not_utf8, bad_key},
      {"both unreadable: the key is checked first", "!", "!", bad_key},
      {"signature not base64", good_sig + " ", good_key, unreadable_signature},
      {"signature not UTF-8", not_utf8, good_key, unreadable_signature},
      {"empty signature", "", good_key, unreadable_signature},
      {"key text not a key", good_sig, test::base64("just text\n"), bad_key},
      {"key parse before signature parse", test::base64("x"), test::base64("x"), bad_key},
      {"signature text not a signature", test::base64("one\ntwo\n"), good_key,
       unreadable_signature},
      {"other key", other.sign(bytes), good_key, check_failed},
      {"edited trusted comment", test::base64(edited), good_key, check_failed},
      {"other bytes", key.sign("other bytes"), good_key, check_failed},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(bytes, c.signature, c.key);
    if (c.failure) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.failure) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what;
    }
  }
}

TEST(Minisign, ADigestComputedAlongTheWayIsUsed) {
  const test::MinisignKey key;
  const std::string bytes(100'000, 'x');
  Blake2b512 pieces;
  for (size_t at = 0; at < bytes.size(); at += 7'000) pieces.update(bytes.substr(at, 7'000));
  const Blake2bDigest digest = pieces.finish();
  Blake2bDigest wrong = digest;
  wrong[0] ^= 1;
  const std::string public_key = key.public_key_base64();
  EXPECT_TRUE(verify_minisign(bytes, key.sign(bytes), public_key, &digest));
  EXPECT_EQ(verify_minisign(bytes, key.sign(bytes), public_key, &wrong).error(),
            MinisignFailure::check_failed);
  // A legacy signature covers the bytes themselves; a digest changes nothing for it.
  EXPECT_TRUE(verify_minisign(bytes, key.sign(bytes, false), public_key, &wrong));
}

TEST(Minisign, SameKeyIdWithAnotherKeyFails) {
  const test::MinisignKey key;
  const test::MinisignKey other;
  // Give the other key's signature our key id, so only the Ed25519 check can catch it.
  auto signature = parse_minisign_signature(other.signature_file("bytes"));
  const auto public_key = parse_minisign_public_key(key.public_key_file());
  ASSERT_TRUE(signature && public_key);
  signature->key_id = public_key->key_id;
  EXPECT_FALSE(minisign_verify(*public_key, *signature, "bytes"));
}

}  // namespace
}  // namespace zorla::base
