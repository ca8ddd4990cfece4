/*
 * Wraps the BLAKE3 C hasher and turns its BLAKE3_OUT_LEN-byte digest into lowercase hexadecimal;
 * blake3_hex is a one-shot use of Blake3Hasher.
 */
#include "index/blake3_hash.h"

namespace kelvon::index {
namespace {

// Each byte gives two digits, high nibble first: 0x3a becomes "3a".
std::string to_hex(const uint8_t* digest, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::string_view bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

// Finalizing reads the state through a const pointer, so it can be called repeatedly, and updates
// may follow it.
std::string Blake3Hasher::finalize_hex() const {
  uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&state_, digest, BLAKE3_OUT_LEN);
  return to_hex(digest, BLAKE3_OUT_LEN);
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher h;
  h.update(bytes);
  return h.finalize_hex();
}

}  // namespace kelvon::index
