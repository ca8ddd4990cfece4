// Test support: a view that passes every operation through and counts how
// often each record was read, to show that a query decodes a record once.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "index/index_view.h"

namespace kelvon::testing {

class CountingIndexView final : public index::IndexView {
 public:
  explicit CountingIndexView(index::IndexView& inner) : inner_(inner) {}

  using index::IndexView::stored_file;
  std::expected<std::optional<index::StoredFile>, std::string> stored_file(
      std::string_view path, index::StoredFileLists lists) override {
    ++reads_[std::string(path)];
    return inner_.stored_file(path, lists);
  }
  std::expected<void, std::string> visit_stored_files_under(
      std::string_view prefix, index::StoredFileLists lists,
      const index::StoredFileVisitor& visit) override {
    ++all_reads_;
    return inner_.visit_stored_files_under(prefix, lists, visit);
  }
  using index::IndexView::visit_stored_paths_under;
  std::expected<void, std::string> visit_stored_paths_under(
      std::span<const std::string_view> prefixes, const index::StoredPathVisitor& visit) override {
    ++path_passes_;
    return inner_.visit_stored_paths_under(prefixes, visit);
  }
  std::expected<std::optional<std::string>, std::string> module_path(
      std::string_view module) override {
    return inner_.module_path(module);
  }
  std::expected<std::vector<std::string>, std::string> dependent_paths(
      std::string_view path) override {
    return inner_.dependent_paths(path);
  }
  std::expected<std::vector<std::string>, std::string> candidate_importers(
      std::string_view module) override {
    return inner_.candidate_importers(module);
  }

  // Path text -> how often stored_file read it.
  const std::map<std::string, int>& reads() const { return reads_; }
  int all_reads() const { return all_reads_; }
  // How many passes asked for path texts only.
  int path_passes() const { return path_passes_; }

 private:
  index::IndexView& inner_;
  std::map<std::string, int> reads_;
  int all_reads_ = 0;
  int path_passes_ = 0;
};

}  // namespace kelvon::testing
