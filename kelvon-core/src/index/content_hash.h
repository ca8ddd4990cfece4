// The content fingerprint of an indexed file.
#pragma once

#include <string>
#include <string_view>

namespace kelvon::index {

// BLAKE3 of `bytes` in one pass, as 64 lowercase hexadecimal digits.
std::string content_hash_hex(std::string_view bytes);

}  // namespace kelvon::index
