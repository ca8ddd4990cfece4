#include "python/resolution.h"

#include <algorithm>
#include <vector>

namespace kelvon::python {
namespace {

// Appends the non-empty "."-separated pieces of `text` to `parts`.
void split_dotted(std::string_view text, std::vector<std::string_view>& parts) {
  while (!text.empty()) {
    const size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (!piece.empty()) parts.push_back(piece);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
}

// Candidate and resolved names gathered with repeats; sorted and made
// unique once at the end, which is cheaper than ordered sets for the
// handful of names one import yields.
struct Collector {
  ModuleKnownTest is_known_module;
  std::vector<std::string> candidates;
  std::vector<std::string> resolved;

  void add_text(std::string_view text) {
    std::string prefix;
    prefix.reserve(text.size());
    while (!text.empty()) {
      const size_t dot = text.find('.');
      const std::string_view piece = text.substr(0, dot);
      if (!piece.empty()) {
        if (!prefix.empty()) prefix += '.';
        prefix += piece;
        if (is_known_module(prefix)) resolved.push_back(prefix);
        candidates.push_back(prefix);
      }
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
  }

  LocalImportResolution finish() && {
    for (std::vector<std::string>* list : {&candidates, &resolved}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return LocalImportResolution{std::move(candidates), std::move(resolved), std::nullopt};
  }
};

}  // namespace

std::optional<std::string> relative_import_base(const ModuleMapping& importer,
                                                const std::optional<std::string>& module,
                                                uint32_t level) {
  if (level == 0) return module.value_or(std::string());
  std::vector<std::string_view> parts;
  split_dotted(importer.module, parts);
  if (!importer.is_package && !parts.empty()) parts.pop_back();
  const size_t climb = level - 1;
  if (parts.size() < climb) return std::nullopt;
  parts.resize(parts.size() - climb);
  if (module) split_dotted(*module, parts);

  std::string base;
  for (const std::string_view part : parts) {
    if (!base.empty()) base += '.';
    base += part;
  }
  return base;
}

LocalImportResolution resolve_static_import(const ModuleMapping& importer,
                                            const StaticImport& import,
                                            ModuleKnownTest is_known_module) {
  Collector collector{is_known_module, {}, {}};
  if (const auto* plain = std::get_if<StaticImport::Import>(&import.value)) {
    collector.add_text(plain->module);
    return std::move(collector).finish();
  }
  const auto& from = std::get<StaticImport::From>(import.value);
  const std::optional<std::string> base = relative_import_base(importer, from.module, from.level);
  if (!base) return LocalImportResolution{{}, {}, ResolutionFailure::RelativeBeyondTopLevel};
  collector.add_text(*base);
  if (from.name != "*") collector.add_text(base->empty() ? from.name : *base + "." + from.name);
  return std::move(collector).finish();
}

}  // namespace kelvon::python
