/*
 * Hashes the tag, both root settings and the exclude patterns as a sequence of NUL-terminated
 * words, and returns the digest in hex.
 */
#include "index/configuration_fingerprint.h"

#include "analysis/path_text.h"
#include "index/blake3_hash.h"

namespace kelvon::index {

std::string configuration_fingerprint(const python::RepositoryConfiguration& configuration) {
  Blake3Hasher hasher;
  const auto word = [&](std::string_view text) {
    hasher.update(text);
    // The terminating NUL keeps word boundaries in the digest: ("ab", "c") and ("a", "bc") hash
    // differently.
    hasher.update(std::string_view("\0", 1));
  };
  const auto roots = [&](std::string_view key, const auto& configured, std::string_view absent) {
    word(key);
    // An absent key hashes its placeholder word. An explicit empty list hashes "explicit" with no
    // roots, so the two differ.
    if (!configured) {
      word(absent);
      return;
    }
    word("explicit");
    for (const auto& root : *configured) word(analysis::portable_path_text(root));
  };
  word(CONFIGURATION_FINGERPRINT_TAG);
  roots("source-roots", configuration.source_roots, "inferred");
  roots("test-roots", configuration.test_roots, "conventional");
  word("exclude");
  for (const std::string& pattern : configuration.exclude) word(pattern);
  return hasher.finalize_hex();
}

}  // namespace kelvon::index
