/*
 * Memoises stored_file lookups per path in records_, absent records included, always decoding with
 * the lists chosen at construction. Every other query is forwarded to the inner view unchanged.
 */
#include "index/caching_index_view.h"

#include <utility>

namespace kelvon::index {

// The caller's lists are ignored: the record was decoded with lists_. The caller gets a copy of
// the cached value.
std::expected<std::optional<StoredFile>, std::string> CachingIndexView::stored_file(
    std::string_view path, StoredFileLists) {
  auto record = cached_stored_file(path);
  if (!record) return std::unexpected(std::move(record.error()));
  return **record;
}

std::expected<const std::optional<StoredFile>*, std::string> CachingIndexView::cached_stored_file(
    std::string_view path) {
  // A cached absence also answers here, so a missing path reaches the inner view only once. Errors
  // are not cached, so the next call retries.
  if (auto found = records_.find(path); found != records_.end()) return &found->second;
  auto record = inner_.stored_file(path, lists_);
  if (!record) return std::unexpected(std::move(record.error()));
  // std::map nodes do not move on insertion, so the returned pointer stays valid for the view's
  // lifetime.
  return &records_.emplace(std::string(path), std::move(*record)).first->second;
}

std::expected<void, std::string> CachingIndexView::visit_stored_files_under(
    std::string_view prefix, StoredFileLists lists, const StoredFileVisitor& visit) {
  return inner_.visit_stored_files_under(prefix, lists, visit);
}

std::expected<void, std::string> CachingIndexView::visit_stored_paths_under(
    std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) {
  return inner_.visit_stored_paths_under(prefixes, visit);
}

std::expected<std::optional<std::string>, std::string> CachingIndexView::module_path(
    std::string_view module) {
  return inner_.module_path(module);
}

std::expected<std::vector<std::string>, std::string> CachingIndexView::dependent_paths(
    std::string_view path) {
  return inner_.dependent_paths(path);
}

std::expected<std::vector<std::string>, std::string> CachingIndexView::candidate_importers(
    std::string_view module) {
  return inner_.candidate_importers(module);
}

// Never consults the inner view, so a path not read before gives null even if it is stored.
const std::optional<StoredFile>* CachingIndexView::find_cached(std::string_view path) const {
  auto found = records_.find(path);
  return found == records_.end() ? nullptr : &found->second;
}

}  // namespace kelvon::index
