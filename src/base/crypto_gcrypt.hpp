// Ed25519 arithmetic on libgcrypt's curve operations, for the Windows build. libgcrypt's own
// signature calls take the message inside an S-expression, which holds at most 64 KiB, so the
// equations are worked here instead and the message is only ever hashed, in pieces.
#pragma once

#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace zorla::base::gcrypt {

// Starts the library once per process; ends the process if it can't.
void init();

struct MpiRelease {
  void operator()(gcry_mpi_t value) const { gcry_mpi_release(value); }
};
struct PointRelease {
  void operator()(gcry_mpi_point_t point) const { gcry_mpi_point_release(point); }
};
struct ContextRelease {
  void operator()(gcry_ctx_t context) const { gcry_ctx_release(context); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;
using Point = std::unique_ptr<gcry_mpi_point, PointRelease>;
using Context = std::unique_ptr<gcry_context, ContextRelease>;

Mpi new_mpi();
Point new_point();

// The curve with its base point "g" and group order "n".
Context ed25519_curve();

// A little-endian number of `size` bytes.
Mpi from_le(const uint8_t* bytes, size_t size);
// A number below 2^256 as 32 little-endian bytes.
std::array<uint8_t, 32> to_le32(gcry_mpi_t value);

// The point an encoded (compressed) point names; null when it names none.
Point decode_point(const std::array<uint8_t, 32>& encoded, gcry_ctx_t curve);
std::array<uint8_t, 32> encode_point(gcry_mpi_point_t point, gcry_ctx_t curve);

// SHA-512 over the pieces, as a little-endian number reduced modulo the group order.
Mpi hash_scalar(std::initializer_list<std::string_view> pieces, gcry_ctx_t curve);

}  // namespace zorla::base::gcrypt
