/*
 * Tests Ed25519 and minisign signature checking. The Ed25519 cases mix RFC 8032 vectors with
 * signatures forged through test helpers: s at or above the group order, and small-order encodings
 * used as R or as the key. The minisign cases hand base64-encoded signature and key files to
 * verify_minisign and expect success or one MinisignFailure, in the order the checks run: the key,
 * then the signature, then the cryptographic check. Other tests cover strict base64 decoding,
 * fixture files made by the minisign tool, a digest computed by the caller, and a key id copied
 * onto another key's signature.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto.hpp"
#include "base/minisign.hpp"
#include "support/minisign_signer.hpp"
#include "support/signer_crypto.hpp"
#include "support/support.hpp"

namespace zorla::base {
namespace {

// Reads a file from the minisign folder under the directory named by the ZORLA_TEST_DATA_DIR
// macro.
std::string fixture(const std::string& name) {
  return test::read_file(std::filesystem::path(ZORLA_TEST_DATA_DIR) / "minisign" / name);
}

using Bytes32 = std::array<uint8_t, 32>;

// Turns each pair of hex digits into one byte, e.g. "72" into 'r'. A trailing odd digit is
// dropped, and an empty text gives an empty result, which is how the first vector's empty message
// is made.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  }
  return bytes;
}

// Copies at most N bytes into a zero-filled array, so shorter input leaves a zero tail and longer
// input is cut: array_of<64> of a 32-byte text gives those 32 bytes and then 32 zeros.
template <size_t N>
std::array<uint8_t, N> array_of(std::string_view bytes) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Views the 32 bytes as a string of the same length, so they can be joined into signature and
// message texts.
std::string text_of(const Bytes32& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Little-endian addition, for s + L.
Bytes32 add(const Bytes32& a, const Bytes32& b) {
  Bytes32 sum{};
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // Each step adds two bytes and a carry of 0 or 1, at most 255 + 255 + 1 = 511. The low byte is
    // kept and the shift leaves the next carry. A carry out of byte 31 is dropped, so the sum is
    // taken modulo 2^256.
    carry += a[i] + b[i];
    sum[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return sum;
}

// GROUP_ORDER is the L of the "s + L" and "s = L" cases below, and BASE_POINT is the R of the
// forged signatures. Both are given as little-endian hex.
const Bytes32 GROUP_ORDER =
    array_of<32>(from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
const Bytes32 BASE_POINT =
    array_of<32>(from_hex("5866666666666666666666666666666666666666666666666666666666666666"));
// Only the first byte is 1, so as a little-endian scalar ONE is 1, and as a point it is the
// "identity" encoding listed below.
const Bytes32 ONE = {1};

// Every encoding of a point of order 1, 2, 4 or 8, each y with and without the sign bit:
// y = 0, 1, the two of order 8, p - 1, and the non-canonical p and p + 1.
std::vector<std::pair<std::string, Bytes32>> small_order_encodings() {
  const std::pair<const char*, const char*> ys[] = {
      {"y = 0", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"order 8, -y", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"identity as y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  std::vector<std::pair<std::string, Bytes32>> all;
  // Each y gives two entries, the second with the top bit of byte 31 set, so the seven ys make
  // fourteen encodings.
  for (const auto& [name, hex] : ys) {
    Bytes32 point = array_of<32>(from_hex(hex));
    all.emplace_back(name, point);
    point[31] |= 0x80;
    all.emplace_back(std::string(name) + ", sign bit set", point);
  }
  return all;
}

// Both builds must give the same verdict on every signature, whatever their crypto library.
TEST(Ed25519, BothBuildsRefuseWhatTheStrictCheckRefuses) {
  // The seed and the key are joined below into the 64-byte secret that the signing helper takes.
  struct Vector {
    const char* seed;
    const char* key;
    const char* message;
    const char* signature;
  };
  // Test vectors 1 to 3 of RFC 8032, section 7.1.
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  struct Case {
    std::string what;
    std::string signature;
    std::string message;
    Bytes32 key;
    bool valid;
  };
  std::vector<Case> cases;
  for (const auto& v : vectors) {
    // The key's hex goes into the case name, so a failure shows which vector broke.
    cases.push_back({std::string("RFC 8032 key ") + v.key, from_hex(v.signature),
                     from_hex(v.message), array_of<32>(from_hex(v.key)), true});
  }

  const Vector& first = vectors[0];
  const Bytes32 key = array_of<32>(from_hex(first.key));
  // The secret is the 32 seed bytes followed by the 32 public key bytes.
  const auto secret = array_of<64>(from_hex(first.seed) + from_hex(first.key));
  const std::string signature = from_hex(first.signature);
  // Bytes 32 to 63 of the signature are s. The first 32 bytes, R, are kept unchanged in both
  // scalar cases that follow.
  const Bytes32 s = array_of<32>(signature.substr(32));
  // s + L is the same scalar modulo L, so the group equation still holds, but s is no longer below
  // L, and a strict check must refuse it.
  cases.push_back(
      {"s + L", signature.substr(0, 32) + text_of(add(s, GROUP_ORDER)), "", key, false});
  // s = L is zero modulo L and likewise not below L.
  cases.push_back({"s = L", signature.substr(0, 32) + text_of(GROUP_ORDER), "", key, false});
  // A signature made the forger's way but with an honest R = [1]B: it must verify, or the
  // refusals below prove nothing.
  cases.push_back(
      {"chosen R = B", test::ed25519_sign_with_r("m", secret, BASE_POINT, ONE), "m", key, true});

  for (const auto& [name, point] : small_order_encodings()) {
    // As R, with s = h * a: meets [s]B = R + [h]A wherever R is the identity.
    cases.push_back(
        {"R: " + name, test::ed25519_sign_with_r("m", secret, point, {}), "m", key, false});
    // As the key, with R = B and s = 1: meets the equation for any message whose h is a
    // multiple of 8, as [h]A is then the identity.
    std::string message;
    // Tries "message 0" up to "message 255" until the first byte of the challenge is a multiple of
    // 8. If none qualifies, the loop ends holding "message 255".
    for (int i = 0; i < 256; ++i) {
      message = "message " + std::to_string(i);
      if (test::ed25519_challenge(text_of(BASE_POINT), text_of(point), message)[0] % 8 == 0) break;
    }
    // The signature is R = BASE_POINT and s = 1, checked against the small-order point as the key.
    cases.push_back({"key: " + name, text_of(BASE_POINT) + text_of(ONE), message, point, false});
  }

  for (const auto& c : cases) {
    // The signature text is padded or cut to the 64 bytes that ed25519_verify takes.
    EXPECT_EQ(ed25519_verify(array_of<64>(c.signature), c.message, c.key), c.valid) << c.what;
  }
}

// With the identity as key, R = B and s = 1 pass the group equation for every message, the
// signature and the global signature alike.
TEST(Minisign, AnIdentityKeyIsRefused) {
  const std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const std::string forged = text_of(BASE_POINT) + text_of(ONE);
  // A public key file is an untrusted comment line, then base64 of "Ed", the 8-byte key id and the
  // 32-byte key, here ONE.
  const std::string key_file =
      "untrusted comment: k\n" + test::base64("Ed" + key_id + text_of(ONE)) + "\n";
  // Both algorithm tags are tried, so the identity key has to be refused whichever signature
  // format is read.
  for (const char* algorithm : {"ED", "Ed"}) {
    // The layout is an untrusted comment, base64 of tag + key id + signature, a trusted comment,
    // then base64 of the global signature. The same forged bytes serve as both signatures.
    const std::string signature_file = "untrusted comment: s\n" +
                                       test::base64(algorithm + key_id + forged) +
                                       "\ntrusted comment: t\n" + test::base64(forged) + "\n";
    // verify_minisign takes both files base64-encoded once more, and the payload text doesn't
    // matter here.
    const auto result =
        verify_minisign("any file", test::base64(signature_file), test::base64(key_file));
    ASSERT_FALSE(result) << algorithm;
    // check_failed means both files parsed and the refusal came from the signature check itself.
    EXPECT_EQ(result.error(), MinisignFailure::check_failed) << algorithm;
  }
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Only the standard alphabet is accepted, with exact "=" padding, zero spare bits and no white
  // space anywhere. "YR==" fails because its last digit leaves nonzero bits beyond the one byte
  // "YQ==" gives.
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
  // One fixture in each of the tool's two formats; the trusted comment below shows that
  // "prehashed" carries the "hashed" mark.
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    const std::string signature = fixture(name);
    ASSERT_FALSE(signature.empty()) << name;
    EXPECT_TRUE(verify_minisign(payload, test::base64(signature), key)) << name;
    // One extra byte in the payload must turn success into check_failed, not into a parse failure.
    EXPECT_EQ(verify_minisign(payload + "x", test::base64(signature), key).error(),
              MinisignFailure::check_failed)
        << name;
  }
  // parse_minisign_signature takes the file text directly, whereas verify_minisign takes it
  // base64-encoded.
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
  // This is valid base64 whose decoded bytes aren't UTF-8, so the decoding step passes and the
  // text check fails.
  const std::string not_utf8 = test::base64("\xff\xfe");
  std::string edited = key.signature_file(bytes);
  // Upper-casing a word of the trusted comment keeps the file parseable but changes the signed
  // text, so the global signature check fails.
  edited.replace(edited.find("timestamp"), 9, "TIMESTAMP");
  std::string crlf = key.signature_file(bytes);
  // Inserting '\r' before each '\n' moves that '\n' to at + 1, so the next search starts at at + 2
  // to step past it.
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
  // Every key problem is reported before any signature problem: "both unreadable" and "key parse
  // before signature parse" get bad_key even though their signature is bad too.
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
  // Hashes the bytes in 7,000-byte pieces, fourteen full ones and a last one of 2,000, so the
  // digest is built the way a caller streaming a download would build it.
  for (size_t at = 0; at < bytes.size(); at += 7'000) pieces.update(bytes.substr(at, 7'000));
  const Blake2bDigest digest = pieces.finish();
  Blake2bDigest wrong = digest;
  // Flipping one bit makes the digest wrong for these bytes. The refusal on the next line shows
  // the prehashed check uses the digest handed in rather than hashing the bytes again.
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
  // The key ids now match, so the mismatch can only show in the Ed25519 check.
  signature->key_id = public_key->key_id;
  // minisign_verify works on the parsed key and signature, below the base64 and text steps of
  // verify_minisign.
  EXPECT_FALSE(minisign_verify(*public_key, *signature, "bytes"));
}

}  // namespace
}  // namespace zorla::base
