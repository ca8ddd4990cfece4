// The read interface every query uses, over either form of a repository's
// state: the in-memory snapshot or the store. Both answer the same for the
// same state, since the store's tables hold exactly the snapshot's maps and
// both order texts by their bytes.
//
// A view lives for one query only and is used from one thread. Results are
// owned copies. Failures are message texts (the store's or the JSON
// reader's); the query that asked turns one into IndexUnavailable.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "index/record_json.h"
#include "index/records.h"
#include "index/scan.h"
#include "index/store.h"
#include "python/core_error.h"

namespace kelvon::index {

// Takes each record of a pass in turn; the record is the visitor's to
// move from.
using StoredFileVisitor = std::function<void(StoredFile&&)>;
// Takes each path text of a pass in turn, valid for the call only.
using StoredPathVisitor = std::function<void(std::string_view)>;

// How many keys of the files table a store's pass of paths reads before it
// reads the paths from the modules table instead.
inline constexpr std::size_t PATH_PASS_KEY_RUN = 128;

class IndexView {
 public:
  virtual ~IndexView() = default;

  // The record stored under the path text, holding only `lists`, or none.
  virtual std::expected<std::optional<StoredFile>, std::string> stored_file(
      std::string_view path, StoredFileLists lists) = 0;
  // The whole record.
  std::expected<std::optional<StoredFile>, std::string> stored_file(std::string_view path) {
    return stored_file(path, ALL_LISTS);
  }
  // Hands every record whose path text starts with `prefix`, ascending by
  // path text and holding only `lists`, to `visit`, one at a time, so a
  // pass over a large repository holds one record rather than all of them,
  // and a pass over one folder reads that folder's records only.
  virtual std::expected<void, std::string> visit_stored_files_under(
      std::string_view prefix, StoredFileLists lists, const StoredFileVisitor& visit) = 0;
  // Hands the path text of every record whose path starts with one of
  // `prefixes` (ascending, none starting with another) to `visit`, each
  // once but in no set order, and decodes no record: for a pass that needs
  // only the paths, and the flags that follow from them.
  virtual std::expected<void, std::string> visit_stored_paths_under(
      std::span<const std::string_view> prefixes, const StoredPathVisitor& visit) = 0;
  std::expected<void, std::string> visit_stored_paths_under(std::string_view prefix,
                                                            const StoredPathVisitor& visit) {
    return visit_stored_paths_under(std::span<const std::string_view>(&prefix, 1), visit);
  }
  // Every record, as visit_stored_files_under.
  std::expected<void, std::string> visit_stored_files(StoredFileLists lists,
                                                      const StoredFileVisitor& visit) {
    return visit_stored_files_under("", lists, visit);
  }
  // Every record, ascending by path text.
  std::expected<std::vector<StoredFile>, std::string> all_stored_files(
      StoredFileLists lists = ALL_LISTS);
  // The path text of the file providing the module, or none.
  virtual std::expected<std::optional<std::string>, std::string> module_path(
      std::string_view module) = 0;
  // Path texts of the files whose dependencies name `path`, ascending.
  virtual std::expected<std::vector<std::string>, std::string> dependent_paths(
      std::string_view path) = 0;
  // Path texts of the files that have `module` among their candidates.
  virtual std::expected<std::vector<std::string>, std::string> candidate_importers(
      std::string_view module) = 0;
};

// Answers from a snapshot's maps; never fails.
class MemoryIndexView final : public IndexView {
 public:
  explicit MemoryIndexView(const IndexSnapshot& snapshot) : snapshot_(snapshot) {}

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

 private:
  const IndexSnapshot& snapshot_;
};

// Answers from the five tables inside one read transaction; each operation
// opens the table it needs.
class StoreIndexView final : public IndexView {
 public:
  explicit StoreIndexView(ReadTransaction& transaction) : transaction_(transaction) {}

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

 private:
  // The paths under `prefixes` of the pass above, read from the modules.
  std::expected<void, std::string> visit_paths_of_modules(
      std::span<const std::string_view> prefixes, const StoredPathVisitor& visit);

  ReadTransaction& transaction_;
  RecordDecoder decoder_;
};

// Where a workspace's queries read: a snapshot kept in memory, or the path
// of the store file, opened read-only for each query.
struct IndexSource {
  struct Memory {
    IndexSnapshot snapshot;
  };
  struct Store {
    std::filesystem::path file;
  };
  std::variant<Memory, Store> value;
};

// Runs `query` (IndexView& -> std::expected<T, CoreError>) on the view that
// fits `source`. For the store, a failure to open it or to begin the read
// transaction gives IndexUnavailable; the store is closed again, and its
// lock released, on every outcome. The query's own result passes unchanged.
template <typename Query>
auto with_index_view(const IndexSource& source, Query&& query)
    -> std::invoke_result_t<Query&, IndexView&> {
  if (const auto* memory = std::get_if<IndexSource::Memory>(&source.value)) {
    MemoryIndexView view(memory->snapshot);
    return query(static_cast<IndexView&>(view));
  }
  const auto& stored = std::get<IndexSource::Store>(source.value);
  auto store = Store::open_read_only(stored.file);
  if (!store) {
    return std::unexpected(python::CoreError(python::CoreError::IndexUnavailable{store.error()}));
  }
  auto transaction = store->begin_read();
  if (!transaction) {
    return std::unexpected(
        python::CoreError(python::CoreError::IndexUnavailable{transaction.error()}));
  }
  StoreIndexView view(*transaction);
  return query(static_cast<IndexView&>(view));
}

}  // namespace kelvon::index
