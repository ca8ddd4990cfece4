#include "index/index_view.h"

#include "index/index_store.h"

namespace kelvon::index {
namespace {

std::vector<std::string> set_members(const std::map<std::string, TextSet, std::less<>>& map,
                                     std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

}  // namespace

std::expected<std::optional<StoredFile>, std::string> MemoryIndexView::stored_file(
    std::string_view path) {
  const auto it = snapshot_.files.find(path);
  if (it == snapshot_.files.end()) return std::nullopt;
  return clone_stored_file(it->second);
}

std::expected<std::vector<StoredFile>, std::string> MemoryIndexView::all_stored_files() {
  std::vector<StoredFile> out;
  out.reserve(snapshot_.files.size());
  for (const auto& [path, file] : snapshot_.files) out.push_back(clone_stored_file(file));
  return out;
}

std::expected<std::optional<std::string>, std::string> MemoryIndexView::module_path(
    std::string_view module) {
  const auto it = snapshot_.modules.find(module);
  if (it == snapshot_.modules.end()) return std::nullopt;
  return it->second;
}

std::expected<std::vector<std::string>, std::string> MemoryIndexView::dependent_paths(
    std::string_view path) {
  return set_members(snapshot_.reverse, path);
}

std::expected<std::vector<std::string>, std::string> MemoryIndexView::candidate_importers(
    std::string_view module) {
  return set_members(snapshot_.candidates, module);
}

std::expected<std::optional<StoredFile>, std::string> StoreIndexView::stored_file(
    std::string_view path) {
  auto table = transaction_.open_table(FILES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto value = table->get(path);
  if (!value) return std::unexpected(store_error_text(value.error()));
  if (!*value) return std::nullopt;
  auto file = decoder_.decode_stored_file(**value);
  if (!file) return std::unexpected(store_error_text(file.error()));
  return std::move(*file);
}

std::expected<std::vector<StoredFile>, std::string> StoreIndexView::all_stored_files() {
  auto table = transaction_.open_table(FILES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto cursor = table->range_from("");
  if (!cursor) return std::unexpected(store_error_text(cursor.error()));
  std::vector<StoredFile> out;
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::unexpected(store_error_text(more.error()));
    if (!*more) break;
    auto file = decoder_.decode_stored_file(cursor->value());
    if (!file) return std::unexpected(store_error_text(file.error()));
    out.push_back(std::move(*file));
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> StoreIndexView::module_path(
    std::string_view module) {
  auto table = transaction_.open_table(MODULES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto value = table->get(module);
  if (!value) return std::unexpected(store_error_text(value.error()));
  if (!*value) return std::nullopt;
  auto path = decoder_.decode_json_string(**value);
  if (!path) return std::unexpected(store_error_text(path.error()));
  return std::move(*path);
}

std::expected<std::vector<std::string>, std::string> StoreIndexView::dependent_paths(
    std::string_view path) {
  return read_composite_suffixes(transaction_, REVERSE_TABLE, path);
}

std::expected<std::vector<std::string>, std::string> StoreIndexView::candidate_importers(
    std::string_view module) {
  return read_composite_suffixes(transaction_, CANDIDATES_TABLE, module);
}

}  // namespace kelvon::index
