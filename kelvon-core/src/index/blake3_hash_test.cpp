/*
 * Checks blake3_hex against fixed digests, and that feeding input in two uneven pieces gives the
 * same digest as one call.
 */
#include "index/blake3_hash.h"

#include <gtest/gtest.h>

namespace kelvon::index {
namespace {

TEST(Blake3, PublishedVectors) {
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, IncrementalMatchesOneShot) {
  std::string big(100000, 'x');
  Blake3Hasher h;
  h.update(big.substr(0, 1234));
  h.update(big.substr(1234));
  EXPECT_EQ(h.finalize_hex(), blake3_hex(big));
}

}  // namespace
}  // namespace kelvon::index
