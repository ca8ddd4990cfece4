// BLAKE3 digests as 64 lowercase hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "blake3.h"

namespace kelvon::index {

// One-shot digest of `bytes`.
std::string blake3_hex(std::string_view bytes);

// An incremental hasher: feed any number of pieces, then take the digest.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::string_view bytes);
  std::string finalize_hex() const;

 private:
  blake3_hasher state_;
};

}  // namespace kelvon::index
