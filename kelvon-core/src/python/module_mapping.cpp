/*
 * Maps a repository-relative .py path to a dotted module name. It strips the deepest matching
 * source root, drops `__init__.py` or the `.py` suffix, checks each remaining component and joins
 * them with dots. The test flag is decided apart from the module, from the file's stem or from a
 * test root over the full path text.
 */
#include "python/module_mapping.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "python/text_display.h"

namespace kelvon::python {
namespace {

constexpr std::string_view kPythonSuffix = ".py";

bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& root) {
  return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

// How many leading components of `components` the chosen root covers.
size_t deepest_root_length(const std::vector<std::filesystem::path>& source_roots,
                           const std::vector<std::string_view>& components,
                           const std::filesystem::path** chosen) {
  size_t best = 0;
  for (const std::filesystem::path& root : source_roots) {
    const std::vector<std::string_view> root_components = path_components(root);
    // Empty roots are skipped, so a root of "" never matches and leaves the whole path as the
    // module. A root shorter than the best so far is skipped; an equal one replaces it, so the
    // later root wins ties. Example: roots {"src", "src/lib"} for "src/lib/x.py" give 1, then 2.
    if (root_components.empty() || root_components.size() < best) continue;
    if (!starts_with_components(components, root_components)) continue;
    best = root_components.size();
    if (chosen != nullptr) *chosen = &root;
  }
  return best;
}

bool is_test_name(std::string_view stem) {
  // "test_" alone is five bytes and counts, so "test_.py" is a test; "test" is four and never is.
  return stem.size() >= 5 && is_valid_utf8(stem) &&
         (stem.starts_with("test_") || stem.ends_with("_test"));
}

template <typename Variant>
std::unexpected<ModulePathError> fail(Variant variant) {
  return std::unexpected(ModulePathError{std::move(variant)});
}

// The stem as std::filesystem::path::stem() gives it: the file name up to
// its last ".", unless that "." starts the name or the name is "." or "..".
std::string_view stem_of(std::string_view path) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name == "." || name == "..") return name;
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::filesystem::path deepest_source_root(const std::vector<std::filesystem::path>& source_roots,
                                          const std::filesystem::path& path) {
  const std::filesystem::path* chosen = nullptr;
  deepest_root_length(source_roots, path_components(path), &chosen);
  return chosen != nullptr ? *chosen : std::filesystem::path();
}

bool is_test_path(const std::vector<std::filesystem::path>& test_roots, std::string_view path) {
  return is_test_name(stem_of(path)) ||
         std::any_of(test_roots.begin(), test_roots.end(), [&](const std::filesystem::path& r) {
           return path_text_lies_under(path, r.native());
         });
}

std::expected<ModuleMapping, ModulePathError> module_for_python_path(
    const RepositoryRoots& roots, const std::filesystem::path& path) {
  using E = ModulePathError;
  if (path.is_absolute()) return fail(E::PathNotRelative{path});
  if (path.extension() != kPythonSuffix) return fail(E::PathNotPython{path});

  const std::vector<std::string_view> components = path_components(path);
  const size_t root_length = deepest_root_length(roots.source_roots, components, nullptr);
  // root_length never exceeds the component count, because a root only counts when all its
  // components lead the path.
  std::vector<std::string_view> parts(components.begin() + static_cast<ptrdiff_t>(root_length),
                                      components.end());

  ModuleMapping mapping;
  // Only an exact final `__init__.py` marks a package; its directory becomes the module.
  mapping.is_package = !parts.empty() && parts.back() == "__init__.py";
  if (mapping.is_package) {
    parts.pop_back();
  } else if (!parts.empty()) {
    std::string_view& name = parts.back();
    // The extension check above guarantees the name ends in ".py". "pkg/..py" leaves "..", caught
    // next.
    name.remove_suffix(kPythonSuffix.size());
    // "..py" would otherwise name its own directory.
    if (name == "." || name == "..") return fail(E::PathNotImportable{path});
  }

  size_t length = 0;
  for (const std::string_view part : parts) {
    if (part == "/" || part == "." || part == "..") return fail(E::PathNotRelative{path});
    if (!is_valid_utf8(part)) return fail(E::NonUnicodeComponent{path, std::string(part)});
    // Each part adds its size plus one for a separator, one more than the joined size, so the
    // reserve below always covers it.
    length += part.size() + 1;
  }
  // "src/__init__.py" under root "src" leaves nothing once `__init__.py` is dropped, so it fails
  // here.
  if (parts.empty()) return fail(E::PathNotImportable{path});

  mapping.module.reserve(length);
  for (const std::string_view part : parts) {
    if (!mapping.module.empty()) mapping.module += '.';
    mapping.module += part;
  }

  // Uses the full path, not the parts under the source root, so a test root can lie across a
  // source root.
  mapping.is_test = is_test_path(roots.test_roots, path.native());
  mapping.path = path;
  return mapping;
}

}  // namespace kelvon::python
