#include "index/index_view.h"

#include <algorithm>
#include <array>
#include <optional>

#include "index/index_store.h"
#include "index/json_writer.h"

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
// `each`, ascending, until the keys leave the prefix, `each` fails, or it
// answers false: whether the pass ran to the prefix's end.
template <typename Each>
std::expected<bool, std::string> visit_files_table(ReadTransaction& transaction,
                                                   std::string_view prefix, bool keys_only,
                                                   Each&& each) {
  auto table = transaction.open_table(FILES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto cursor = keys_only ? table->key_range_from(prefix) : table->range_from(prefix);
  if (!cursor) return std::unexpected(store_error_text(cursor.error()));
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::unexpected(store_error_text(more.error()));
    if (!*more || !cursor->key().starts_with(prefix)) return true;
    auto go_on = each(*cursor);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return false;
  }
}

// The text of a JSON string of plain ASCII (is_plain_json_ascii), which is
// its bytes between the quotes; none for any other value, which the JSON
// reader decodes (or rejects). Most paths are such strings, and a pass over
// a large store's modules spent more on the reader than on the store.
constexpr std::array<bool, 256> PLAIN_IN_JSON = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0; byte < 256; ++byte) plain[byte] = is_plain_json_ascii(byte);
  return plain;
}();

std::optional<std::string_view> plain_json_string(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  const std::string_view text = value.substr(1, value.size() - 2);
  for (const char c : text) {
    if (!PLAIN_IN_JSON[static_cast<unsigned char>(c)]) return std::nullopt;
  }
  return text;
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
    std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) {
  for (const std::string_view prefix : prefixes) {
    for (auto it = snapshot_.files.lower_bound(prefix);
         it != snapshot_.files.end() && it->first.starts_with(prefix); ++it) {
      visit(it->first);
    }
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
  auto passed =
      visit_files_table(transaction_, prefix, false,
                        [&](const StoreCursor& cursor) -> std::expected<bool, std::string> {
                          auto file = decoder_.decode_stored_file(cursor.value(), lists);
                          if (!file) return std::unexpected(store_error_text(file.error()));
                          visit(std::move(*file));
                          return true;
                        });
  if (!passed) return std::unexpected(std::move(passed.error()));
  return {};
}

// The files table's leaf pages hold each record beside its key, so a long
// run of keys reads nearly every page its records fill: the 13,556 keys of
// the Google Cloud SDK's store take 21 ms. The modules table holds one short
// value per file, the path of the file that provides the module, and every
// indexed file provides a module that no other file does (two would fail
// the scan), so its values are exactly the files table's keys, all read in
// a few milliseconds. So the folders are read from their keys up to
// PATH_PASS_KEY_RUN of them in all, and past that from one pass over the
// modules table, in the modules' order.
std::expected<void, std::string> StoreIndexView::visit_stored_paths_under(
    std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) {
  std::vector<std::string> keys;
  for (const std::string_view prefix : prefixes) {
    auto whole =
        visit_files_table(transaction_, prefix, true,
                          [&](const StoreCursor& cursor) -> std::expected<bool, std::string> {
                            if (keys.size() == PATH_PASS_KEY_RUN) return false;
                            keys.emplace_back(cursor.key());
                            return true;
                          });
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (!*whole) return visit_paths_of_modules(prefixes, visit);
  }
  for (const std::string& key : keys) visit(key);
  return {};
}

std::expected<void, std::string> StoreIndexView::visit_paths_of_modules(
    std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) {
  // The prefixes are ascending and none starts with another, so a path
  // lies under one only if it lies under the last prefix not after it.
  const auto wanted = [&](std::string_view path) {
    const auto after = std::upper_bound(prefixes.begin(), prefixes.end(), path);
    return after != prefixes.begin() && path.starts_with(*(after - 1));
  };
  auto table = transaction_.open_table(MODULES_TABLE);
  if (!table) return std::unexpected(store_error_text(table.error()));
  auto cursor = table->range_from("");
  if (!cursor) return std::unexpected(store_error_text(cursor.error()));
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::unexpected(store_error_text(more.error()));
    if (!*more) return {};
    if (const auto plain = plain_json_string(cursor->value())) {
      if (wanted(*plain)) visit(*plain);
      continue;
    }
    auto path = decoder_.decode_json_string(cursor->value());
    if (!path) return std::unexpected(store_error_text(path.error()));
    if (wanted(*path)) visit(*path);
  }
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
