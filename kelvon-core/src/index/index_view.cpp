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

// The record with only the lists asked for, copied.
StoredFile copy_with_lists(const StoredFile& file, StoredFileLists lists) {
  StoredFile copy{file.path,    file.module, file.is_package,
                  file.is_test, file.state,  file.content_hash,
                  {},           {},          {}};
  if (lists.imports) copy.imports = file.imports;
  if (lists.resolutions) copy.resolutions = file.resolutions;
  if (lists.dependencies) copy.dependencies = file.dependencies;
  return copy;
}

// Hands each entry of the files table whose key starts with `prefix` to
// `each`, ascending, until `each` fails or the keys leave the prefix.
template <typename Each>
std::expected<void, std::string> visit_files_table(ReadTransaction& transaction,
                                                   std::string_view prefix, bool keys_only,
                                                   Each&& each) {
  auto table = transaction.open_table(FILES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto cursor = keys_only ? table->key_range_from(prefix) : table->range_from(prefix);
  if (!cursor) return std::unexpected(store_error_text(cursor.error()));
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::unexpected(store_error_text(more.error()));
    if (!*more || !cursor->key().starts_with(prefix)) return {};
    if (auto done = each(*cursor); !done) return done;
  }
}

}  // namespace

std::expected<std::vector<StoredFile>, std::string> IndexView::all_stored_files(
    StoredFileLists lists) {
  std::vector<StoredFile> out;
  auto visited =
      visit_stored_files(lists, [&out](StoredFile&& file) { out.push_back(std::move(file)); });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return out;
}

std::expected<std::optional<StoredFile>, std::string> MemoryIndexView::stored_file(
    std::string_view path, StoredFileLists lists) {
  const auto it = snapshot_.files.find(path);
  if (it == snapshot_.files.end()) return std::nullopt;
  return copy_with_lists(it->second, lists);
}

std::expected<void, std::string> MemoryIndexView::visit_stored_files_under(
    std::string_view prefix, StoredFileLists lists, const StoredFileVisitor& visit) {
  for (auto it = snapshot_.files.lower_bound(prefix);
       it != snapshot_.files.end() && it->first.starts_with(prefix); ++it) {
    visit(copy_with_lists(it->second, lists));
  }
  return {};
}

std::expected<void, std::string> MemoryIndexView::visit_stored_paths_under(
    std::string_view prefix, const StoredPathVisitor& visit) {
  for (auto it = snapshot_.files.lower_bound(prefix);
       it != snapshot_.files.end() && it->first.starts_with(prefix); ++it) {
    visit(it->first);
  }
  return {};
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
    std::string_view path, StoredFileLists lists) {
  auto table = transaction_.open_table(FILES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto value = table->get(path);
  if (!value) return std::unexpected(store_error_text(value.error()));
  if (!*value) return std::nullopt;
  auto file = decoder_.decode_stored_file(**value, lists);
  if (!file) return std::unexpected(store_error_text(file.error()));
  return std::move(*file);
}

std::expected<void, std::string> StoreIndexView::visit_stored_files_under(
    std::string_view prefix, StoredFileLists lists, const StoredFileVisitor& visit) {
  return visit_files_table(transaction_, prefix, false,
                           [&](const StoreCursor& cursor) -> std::expected<void, std::string> {
                             auto file = decoder_.decode_stored_file(cursor.value(), lists);
                             if (!file) return std::unexpected(store_error_text(file.error()));
                             visit(std::move(*file));
                             return {};
                           });
}

std::expected<void, std::string> StoreIndexView::visit_stored_paths_under(
    std::string_view prefix, const StoredPathVisitor& visit) {
  return visit_files_table(transaction_, prefix, true,
                           [&](const StoreCursor& cursor) -> std::expected<void, std::string> {
                             visit(cursor.key());
                             return {};
                           });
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
