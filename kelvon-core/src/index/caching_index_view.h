// A view that decodes each stored record at most once per query: a query
// that meets a file several times (its existence, its test flag, its
// dependencies) reads the store once for it. Its records hold the lists
// it was made for, whatever a caller asks. Other operations pass through.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_view.h"

namespace kelvon::index {

class CachingIndexView final : public IndexView {
 public:
  // `inner` must outlive this view; both live for one query.
  // A query that needs only the records' flags asks for NO_LISTS and
  // decodes a fraction of each record.
  explicit CachingIndexView(IndexView& inner, StoredFileLists lists = ALL_LISTS)
      : inner_(inner), lists_(lists) {}

  using IndexView::stored_file;
  std::expected<std::optional<StoredFile>, std::string> stored_file(std::string_view path,
                                                                    StoredFileLists lists) override;
  std::expected<void, std::string> visit_stored_files_under(
      std::string_view prefix, StoredFileLists lists, const StoredFileVisitor& visit) override;
  using IndexView::visit_stored_paths_under;
  std::expected<void, std::string> visit_stored_paths_under(
      std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) override;
  std::expected<std::optional<std::string>, std::string> module_path(
      std::string_view module) override;
  std::expected<std::vector<std::string>, std::string> dependent_paths(
      std::string_view path) override;
  std::expected<std::vector<std::string>, std::string> candidate_importers(
      std::string_view module) override;

  // The cached record (or its absence) of a path read before; null when
  // the path was never read. The pointer lives as long as the view.
  const std::optional<StoredFile>* find_cached(std::string_view path) const;

  // stored_file without the copy: the record (or its absence) kept by the
  // view, read from the inner view the first time. The pointer lives as
  // long as the view.
  std::expected<const std::optional<StoredFile>*, std::string> cached_stored_file(
      std::string_view path);

 private:
  IndexView& inner_;
  StoredFileLists lists_;
  std::map<std::string, std::optional<StoredFile>, std::less<>> records_;
};

}  // namespace kelvon::index
