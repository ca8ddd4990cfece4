/*
 * The content hash is the one-shot BLAKE3 hex digest of the bytes.
 */
#include "index/content_hash.h"

#include "index/blake3_hash.h"

namespace kelvon::index {

std::string content_hash_hex(std::string_view bytes) { return blake3_hex(bytes); }

}  // namespace kelvon::index
