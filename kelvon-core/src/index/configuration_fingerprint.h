// The configuration fingerprint stored with an index: a digest of the
// configuration as written, so that changing `exclude`, `source-roots` or
// `test-roots` makes every stored state stale. Roots inferred from the
// repository's contents do not enter it.
#pragma once

#include <string>
#include <string_view>

#include "python/config.h"

namespace kelvon::index {

// First word of the digest's input; change it to make every stored
// fingerprint stale.
inline constexpr std::string_view CONFIGURATION_FINGERPRINT_TAG =
    "kelvon-repository-configuration-v3";

// 64 lowercase hexadecimal digits: BLAKE3 of the tag, each root list (or
// "inferred" / "conventional" when the key is absent) and the normalised
// exclude patterns, every word followed by a NUL byte.
std::string configuration_fingerprint(const python::RepositoryConfiguration& configuration);

}  // namespace kelvon::index
