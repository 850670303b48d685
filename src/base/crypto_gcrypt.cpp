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

std::array<uint8_t, 32> encode_point(gcry_mpi_point_t point, gcry_ctx_t curve) {
  Mpi x = new_mpi();
  Mpi y = new_mpi();
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, curve) != 0) return {};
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

// The check [s]G = R + [h]A with h = SHA-512(R || A || message), s below the group order and
// both points in their canonical encoding.
bool ed25519_verify(const std::array<uint8_t, 64>& signature, std::string_view message,
                    const std::array<uint8_t, 32>& key) {
  using namespace gcrypt;
  const Context curve = ed25519_curve();
  std::array<uint8_t, 32> r_bytes{};
  std::copy_n(signature.begin(), 32, r_bytes.begin());
  const Point a = decode_point(key, curve.get());
  const Point r = decode_point(r_bytes, curve.get());
  if (!a || !r) return false;
  const Mpi s = from_le(signature.data() + 32, 32);
  const Mpi order(gcry_mpi_ec_get_mpi("n", curve.get(), 1));
  if (gcry_mpi_cmp(s.get(), order.get()) >= 0) return false;

  const auto text = [](const std::array<uint8_t, 32>& bytes) {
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
