#include "python/resolution.h"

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

// The parts joined by ".".
std::string join_dotted(const std::vector<std::string_view>& parts) {
  std::string text;
  for (const std::string_view part : parts) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

// Whether every "."-separated piece of `text` is non-empty.
bool has_no_empty_piece(std::string_view text) {
  return !text.empty() && text.front() != '.' && text.back() != '.' &&
         text.find("..") == std::string_view::npos;
}

// Calls `visit` with each dotted prefix of `name`, shortest first; empty
// pieces are skipped, as if the name were written without them.
template <typename Visit>
void for_each_prefix(std::string_view name, Visit&& visit) {
  if (name.empty()) return;
  std::string joined;
  if (!has_no_empty_piece(name)) {
    std::vector<std::string_view> parts;
    split_dotted(name, parts);
    joined = join_dotted(parts);
    name = joined;
    if (name.empty()) return;
  }
  for (size_t end = name.find('.');; end = name.find('.', end + 1)) {
    visit(name.substr(0, end));
    if (end == std::string_view::npos) break;
  }
}

// The candidates of one dotted name are its prefixes. Each is a proper
// prefix of the next, so they come sorted by bytes and without repeats,
// and the resolved ones are a sorted subset of them.
LocalImportResolution resolve_prefixes(std::string_view name, ModuleKnownTest is_known_module) {
  LocalImportResolution out;
  // The test's answers come first, so that both lists are allocated once at
  // their size: most imports name few prefixes, and many resolve none.
  uint64_t known = 0;
  size_t count = 0, resolved = 0;
  // Past 64 prefixes the test is asked in the second pass instead, still
  // once each and in order.
  for_each_prefix(name, [&](std::string_view prefix) {
    if (count < 64 && is_known_module(prefix)) {
      ++resolved;
      known |= uint64_t{1} << count;
    }
    ++count;
  });
  out.candidate_modules.reserve(count);
  out.resolved_modules.reserve(resolved);
  size_t index = 0;
  for_each_prefix(name, [&](std::string_view prefix) {
    out.candidate_modules.emplace_back(prefix);
    const bool is_known = index < 64 ? (known >> index & 1) != 0 : is_known_module(prefix);
    if (is_known) out.resolved_modules.emplace_back(prefix);
    ++index;
  });
  return out;
}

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
  return join_dotted(parts);
}

LocalImportResolution resolve_static_import(const ModuleMapping& importer,
                                            const StaticImport& import,
                                            ModuleKnownTest is_known_module) {
  if (const auto* plain = std::get_if<StaticImport::Import>(&import.value)) {
    return resolve_prefixes(plain->module, is_known_module);
  }
  const auto& from = std::get<StaticImport::From>(import.value);
  std::optional<std::string> base = relative_import_base(importer, from.module, from.level);
  if (!base) return LocalImportResolution{{}, {}, ResolutionFailure::RelativeBeyondTopLevel};
  if (from.name == "*") return resolve_prefixes(*base, is_known_module);
  // The prefixes of base.name include those of the base, so one pass over
  // base.name gives both texts' candidates. The test is still asked of the
  // base's prefixes first, as adding the base alone would ask it.
  for_each_prefix(*base, [&](std::string_view prefix) { (void)is_known_module(prefix); });
  if (!base->empty() && !from.name.empty()) *base += '.';
  *base += from.name;
  return resolve_prefixes(*base, is_known_module);
}

}  // namespace kelvon::python
