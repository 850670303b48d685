#include "base/crypto_gcrypt.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/crypto.hpp"
#include "base/minisign.hpp"

namespace zorla::base {

namespace gcrypt {

// Only public keys are handled, so no secure memory is needed.
void init() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  if (!ready) std::abort();
}

Mpi new_mpi() {
  return Mpi(gcry_mpi_new(0));
}

Point new_point() {
  return Point(gcry_mpi_point_new(0));
}

Context ed25519_curve() {
  init();
  gcry_ctx_t curve = nullptr;
  if (gcry_mpi_ec_new(&curve, nullptr, "Ed25519") != 0) std::abort();
  return Context(curve);
}

Mpi from_le(const uint8_t* bytes, size_t size) {
  std::array<uint8_t, 64> big{};
  if (size > big.size()) std::abort();
  std::reverse_copy(bytes, bytes + size, big.begin());
  gcry_mpi_t value = nullptr;
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, big.data(), size, nullptr) != 0) std::abort();
  return Mpi(value);
}

std::array<uint8_t, 32> to_le32(gcry_mpi_t value) {
  std::array<uint8_t, 32> big{};
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big.data(), big.size(), &written, value) != 0) std::abort();
  // Printed big-endian without leading zeros: right-align, then turn around.
  std::memmove(big.data() + (32 - written), big.data(), written);
  std::fill(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(32 - written), 0);
  std::reverse(big.begin(), big.end());
  return big;
}

Point decode_point(const std::array<uint8_t, 32>& encoded, gcry_ctx_t curve) {
  Mpi value(gcry_mpi_set_opaque_copy(nullptr, encoded.data(), 8 * encoded.size()));
  Point point = new_point();
  if (gcry_mpi_ec_decode_point(point.get(), value.get(), curve) != 0) return nullptr;
  // The encoding must be the canonical one of the point it decodes to.
  if (encode_point(point.get(), curve) != encoded) return nullptr;
  return point;
}

// The library may hand back coordinates it has not reduced (x = 0 negated comes back as p), so
// both are reduced here: an encoding made from them is then always the canonical one.
std::array<uint8_t, 32> encode_point(gcry_mpi_point_t point, gcry_ctx_t curve) {
  Mpi x = new_mpi();
  Mpi y = new_mpi();
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, curve) != 0) return {};
  const Mpi prime(gcry_mpi_ec_get_mpi("p", curve, 1));
  gcry_mpi_mod(x.get(), x.get(), prime.get());
  gcry_mpi_mod(y.get(), y.get(), prime.get());
  std::array<uint8_t, 32> encoded = to_le32(y.get());
  if (gcry_mpi_test_bit(x.get(), 0)) encoded[31] |= 0x80;
  return encoded;
}

Mpi hash_scalar(std::initializer_list<std::string_view> pieces, gcry_ctx_t curve) {
  gcry_md_hd_t hash = nullptr;
  if (gcry_md_open(&hash, GCRY_MD_SHA512, 0) != 0) std::abort();
  for (const auto piece : pieces) gcry_md_write(hash, piece.data(), piece.size());
  Mpi value = from_le(gcry_md_read(hash, GCRY_MD_SHA512), 64);
  gcry_md_close(hash);
  Mpi order(gcry_mpi_ec_get_mpi("n", curve, 1));
  gcry_mpi_mod(value.get(), value.get(), order.get());
  return value;
}

}  // namespace gcrypt

namespace {

using Encoding = std::array<uint8_t, 32>;

// Whether a 32-byte little-endian number is below a bound of the same form.
bool below(const uint8_t* value, const Encoding& bound) {
  for (size_t i = 32; i-- > 0;) {
    if (value[i] != bound[i]) return value[i] < bound[i];
  }
  return false;
}

// 2^255 - 19 and the group order L, little-endian.
constexpr Encoding FIELD_PRIME = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr Encoding GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates (sign bit aside) of the points of order 1, 2, 4 and 8: 0, 1, the two of
// order 8, p - 1, and the non-canonical p and p + 1.
constexpr std::array<Encoding, 7> SMALL_ORDER_Y = {{
    {0x00},
    {0x01},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    FIELD_PRIME,
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

Encoding without_sign(Encoding encoded) {
  encoded[31] &= 0x7f;
  return encoded;
}

// y below p, decided on the bytes: what the library decodes can't tell, as it keeps y = p + 1.
bool is_canonical(const Encoding& encoded) {
  return below(without_sign(encoded).data(), FIELD_PRIME);
}

// A key or R of small order lets one signature pass for many messages (the identity as key
// passes every message with R = B and s = 1). The points with x = 0, whose encoding with the
// sign bit set is invalid, are among these.
bool has_small_order(const Encoding& encoded) {
  return std::ranges::find(SMALL_ORDER_Y, without_sign(encoded)) != SMALL_ORDER_Y.end();
}

}  // namespace

// The check [s]G = R + [h]A with h = SHA-512(R || A || message). Before it, on the bytes: s
// below the group order, A and R canonical and neither of small order, so that this build
// refuses exactly the signatures libsodium's strict check refuses.
bool ed25519_verify(const std::array<uint8_t, 64>& signature, std::string_view message,
                    const std::array<uint8_t, 32>& key) {
  using namespace gcrypt;
  Encoding r_bytes{};
  std::copy_n(signature.begin(), 32, r_bytes.begin());
  if (!below(signature.data() + 32, GROUP_ORDER)) return false;
  const auto refused = [](const Encoding& point) {
    return !is_canonical(point) || has_small_order(point);
  };
  if (refused(key) || refused(r_bytes)) return false;
  const Context curve = ed25519_curve();
  const Point a = decode_point(key, curve.get());
  const Point r = decode_point(r_bytes, curve.get());
  if (!a || !r) return false;
  const Mpi s = from_le(signature.data() + 32, 32);

  const auto text = [](const Encoding& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const Mpi h = hash_scalar({text(r_bytes), text(key), message}, curve.get());
  const Point g(gcry_mpi_ec_get_point("g", curve.get(), 1));
  Point left = new_point();
  gcry_mpi_ec_mul(left.get(), s.get(), g.get(), curve.get());
  Point right = new_point();
  gcry_mpi_ec_mul(right.get(), h.get(), a.get(), curve.get());
  gcry_mpi_ec_add(right.get(), r.get(), right.get(), curve.get());
  return encode_point(left.get(), curve.get()) == encode_point(right.get(), curve.get());
}

struct Blake2b512::State {
  gcry_md_hd_t hash = nullptr;
  ~State() { gcry_md_close(hash); }
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  gcrypt::init();
  if (gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0) != 0) std::abort();
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  gcry_md_write(state_->hash, bytes.data(), bytes.size());
}

Blake2bDigest Blake2b512::finish() {
  Blake2bDigest digest{};
  std::memcpy(digest.data(), gcry_md_read(state_->hash, GCRY_MD_BLAKE2B_512), digest.size());
  return digest;
}

}  // namespace zorla::base
