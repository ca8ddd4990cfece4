// A set of glob patterns compiled together and tested against a text in one
// pass. Patterns match the whole text, case-sensitively, code point by code
// point:
//   ?        one character other than "/"
//   *        any run of characters without "/" ("**" inside a component too)
//   **       as a whole component: "**/" at the start or "/**/" in the middle
//            spans zero or more components, a trailing "/**" everything below
//            (not the directory itself), a lone "**" every text
//   [a-z] [!x] [^x]   one character of (or not of) the class, never "/";
//            a "]" first in the class is literal
//   {a,b}    either alternative; alternatives may hold globs, not groups
// A backslash is an ordinary character.
//
// Most exclude patterns are literals, "*.ext", "**/name", "**/*suffix" or
// "dir/**"; those are answered by lookups in sorted lists and suffix checks,
// and only the rest go through one combined automaton simulated over the
// text's code points, so matching is linear in the text whatever the
// patterns.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvon::python {

struct GlobSetError {
  // Index of the pattern that failed; absent when each pattern compiled
  // but the set as a whole is too large.
  std::optional<size_t> pattern;
  // "unclosed character class; missing ']'" and the like.
  std::string message;

  friend bool operator==(const GlobSetError&, const GlobSetError&) = default;
};

// Immutable once compiled; not shared between threads (nothing is).
class GlobSet {
 public:
  // A set that matches nothing.
  GlobSet();
  ~GlobSet();
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;

  // Whether any pattern matches the whole text.
  bool matches(std::string_view text) const;

  struct Program;  // laid out by the implementation

 private:
  friend std::expected<GlobSet, GlobSetError> compile_glob_set(
      const std::vector<std::string>& patterns);
  std::unique_ptr<const Program> program_;
};

// Compiles the patterns in order; fails on the first one that does not
// compile, or when their combined size passes a fixed bound.
std::expected<GlobSet, GlobSetError> compile_glob_set(const std::vector<std::string>& patterns);

}  // namespace kelvon::python
