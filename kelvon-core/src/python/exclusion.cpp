/*
 * Decides which repository-relative paths the index leaves out. ExclusionMatcher holds a compiled
 * GlobSet behind a pointer that stays null until build_exclusion_matcher fills it, so a
 * default-built matcher matches nothing. The path checks split a path into text components and
 * rejoin them with '/', testing each growing prefix against the matcher. The skipped-directory
 * test compares each component exactly against SKIPPED_DIRECTORY_NAMES, and
 * is_indexable_python_path adds the extension test to both checks.
 */
#include "python/exclusion.h"

#include <algorithm>

#include "analysis/path_text.h"
#include "python/discovery.h"
#include "python/glob.h"

namespace kelvon::python {

// Wraps the GlobSet so the header, which only forward-declares Compiled, does not need glob.h.
struct ExclusionMatcher::Compiled {
  GlobSet globs;
};

ExclusionMatcher::ExclusionMatcher() = default;
ExclusionMatcher::~ExclusionMatcher() = default;
ExclusionMatcher::ExclusionMatcher(ExclusionMatcher&&) noexcept = default;
ExclusionMatcher& ExclusionMatcher::operator=(ExclusionMatcher&&) noexcept = default;

bool ExclusionMatcher::matches(std::string_view text) const {
  // A null compiled_ (default-built or moved-from) matches nothing, so matches can be called on
  // any matcher.
  return compiled_ && compiled_->globs.matches(text);
}

std::expected<ExclusionMatcher, ExclusionPatternError> build_exclusion_matcher(
    const std::vector<std::string>& patterns) {
  auto globs = compile_glob_set(patterns);
  if (!globs) {
    // GlobSetError carries an index into patterns, which is turned back into that pattern's text
    // here. An absent index, meaning every pattern compiled but the set as a whole was too large,
    // becomes the fixed placeholder.
    const GlobSetError& e = globs.error();
    return std::unexpected(ExclusionPatternError{
        e.pattern ? patterns[*e.pattern] : std::string("<pattern set>"), e.message});
  }
  ExclusionMatcher matcher;
  matcher.compiled_ = std::make_unique<const ExclusionMatcher::Compiled>(
      ExclusionMatcher::Compiled{std::move(*globs)});
  return matcher;
}

bool matches_exclusion_text(const ExclusionMatcher& matcher, std::string_view text) {
  return matcher.matches(text);
}

bool is_excluded_path(const ExclusionMatcher& matcher, const std::filesystem::path& path) {
  std::string text;
  // Prefixes are tested shortest first and the loop returns at the first hit. For a/b/c.py with
  // pattern "a", "a" matches at once and neither a/b nor a/b/c.py is built. Parts are always
  // joined with '/', whatever the platform separator.
  for (const std::string& component : analysis::path_text_components(path)) {
    if (!text.empty()) text += '/';
    text += component;
    if (matcher.matches(text)) return true;
  }
  return false;
}

namespace {

bool has_skipped_component(const std::vector<std::string>& components) {
  return std::any_of(components.begin(), components.end(), [](const std::string& component) {
    return std::find(SKIPPED_DIRECTORY_NAMES.begin(), SKIPPED_DIRECTORY_NAMES.end(), component) !=
           SKIPPED_DIRECTORY_NAMES.end();
  });
}

}  // namespace

bool is_skipped_or_excluded(const std::filesystem::path& path, const ExclusionMatcher& matcher) {
  return has_skipped_component(analysis::path_text_components(path)) ||
         is_excluded_path(matcher, path);
}

bool is_indexable_python_path(const std::filesystem::path& path, const ExclusionMatcher& matcher) {
  const std::vector<std::string> components = analysis::path_text_components(path);
  // An empty path has no last component to carry an extension.
  if (components.empty()) return false;
  if (!has_python_extension(components.back())) return false;
  return !has_skipped_component(components) && !is_excluded_path(matcher, path);
}

}  // namespace kelvon::python
