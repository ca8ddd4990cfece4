/*
 * Computes NFKC for identifier text. The text is decoded to code points, and each one is
 * decomposed, Hangul syllables by arithmetic and everything else through the nfkc tables. Each run
 * of combining marks is then put in canonical order, adjacent pairs are recomposed, and the result
 * is encoded back to UTF-8. All three nfkc tables are binary-searched, so each must stay sorted by
 * its key. Pure ASCII returns at once.
 */
#include "python/syntax/identifier_normalization.h"

#include <algorithm>
#include <vector>

#include "python/syntax/identifier_normalization_tables.h"

namespace kelvon::python::syntax {
namespace {

// The standard Hangul constants: 19 × 21 × 28 = 11172 syllables from U+AC00.
constexpr char32_t kHangulBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                   kTrailBase = 0x11A7;
constexpr int kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr int kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// Assumes valid UTF-8: the length comes from the lead byte alone and continuation bytes are not
// checked.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each range covers first..last. upper_bound finds the first range starting after cp, so only the
// one before it can hold cp; past its last, the class is 0.
uint8_t combining_class(char32_t cp) {
  if (cp < 0x300) return 0;
  const auto* end = nfkc::kCombiningClasses + nfkc::kCombiningClassCount;
  const auto* it =
      std::upper_bound(nfkc::kCombiningClasses, end, cp,
                       [](char32_t c, const nfkc::CombiningClass& r) { return c < r.first; });
  if (it == nfkc::kCombiningClasses) return 0;
  --it;
  return cp <= it->last ? it->value : 0;
}

void decompose(char32_t cp, std::vector<char32_t>& out) {
  // U+AC01 has index 1: lead 0x1100 + 1/588 = 0x1100, vowel 0x1161 + 0 = 0x1161, and trail 0x11A7
  // + 1 = 0x11A8. A trail index of 0 means no final consonant.
  if (cp >= kHangulBase && cp < kHangulBase + kSyllableCount) {
    const int index = static_cast<int>(cp - kHangulBase);
    out.push_back(kLeadBase + index / (kVowelCount * kTrailCount));
    out.push_back(kVowelBase + (index % (kVowelCount * kTrailCount)) / kTrailCount);
    if (index % kTrailCount != 0) out.push_back(kTrailBase + index % kTrailCount);
    return;
  }
  const auto* end = nfkc::kDecompositions + nfkc::kDecompositionCount;
  const auto* it =
      std::lower_bound(nfkc::kDecompositions, end, cp,
                       [](const nfkc::Decomposition& d, char32_t c) { return d.code_point < c; });
  // A code point without an entry is kept as it is.
  if (it == end || it->code_point != cp) {
    out.push_back(cp);
    return;
  }
  // The pool entry is appended as it stands, with no further decomposition of its code points.
  out.insert(out.end(), nfkc::kDecompositionPool + it->offset,
             nfkc::kDecompositionPool + it->offset + it->length);
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second) {
  // Lead plus vowel gives an LV syllable: 0x1100 + 0x1161 = 0xAC00.
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  // Only an LV syllable (trail index 0) takes a trail, and 0x11A7 itself is excluded: 0xAC00 +
  // 0x11A8 = 0xAC01.
  if (first >= kHangulBase && first < kHangulBase + kSyllableCount &&
      (first - kHangulBase) % kTrailCount == 0 && second > kTrailBase &&
      second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  const auto* end = nfkc::kComposites + nfkc::kCompositeCount;
  // Composites are ordered by first, then second.
  const auto* it =
      std::lower_bound(nfkc::kComposites, end, std::pair{first, second},
                       [](const nfkc::Composite& c, std::pair<char32_t, char32_t> p) {
                         return c.first != p.first ? c.first < p.first : c.second < p.second;
                       });
  if (it == end || it->first != first || it->second != second) return 0;
  return it->composite;
}

}  // namespace

std::string normalize_identifier(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  std::vector<char32_t> chars;
  for (char32_t cp : decode(text)) decompose(cp, chars);
  // Canonical order: each run of combining marks sorted, stably, by class.
  for (size_t i = 0; i < chars.size();) {
    // Class-0 code points split the runs, and stable_sort keeps marks of equal class in their
    // original order.
    if (combining_class(chars[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < chars.size() && combining_class(chars[j]) != 0) ++j;
    std::stable_sort(chars.begin() + i, chars.begin() + j, [](char32_t a, char32_t b) {
      return combining_class(a) < combining_class(b);
    });
    i = j;
  }
  // Canonical composition.
  std::vector<char32_t> composed;
  // starter is the index in composed of the last class-0 code point kept, or -1 before any;
  // last_class is the class of the last code point kept.
  int starter = -1;
  uint8_t last_class = 0;
  for (char32_t cp : chars) {
    const uint8_t cls = combining_class(cp);
    if (starter >= 0) {
      // A code point may join the starter only if it directly follows it, or if the last kept mark
      // has a nonzero class lower than its own. A mark that joins is dropped and last_class is
      // left unchanged.
      const bool adjacent = static_cast<size_t>(starter) + 1 == composed.size();
      if (adjacent || (last_class != 0 && last_class < cls)) {
        if (char32_t c = compose(composed[starter], cp)) {
          composed[starter] = c;
          continue;
        }
      }
    }
    // A class-0 code point that did not compose becomes the new starter.
    if (cls == 0) starter = static_cast<int>(composed.size());
    last_class = cls;
    composed.push_back(cp);
  }
  std::string out;
  for (char32_t cp : composed) encode(cp, out);
  return out;
}

}  // namespace kelvon::python::syntax
