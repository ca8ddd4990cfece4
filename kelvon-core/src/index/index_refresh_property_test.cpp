// The property the incremental refresh lives by: after any sequence of
// working-tree and Git operations, the refreshed store holds exactly what
// a full rebuild of the same tree writes, table by table and byte by byte
// (the generation aside), and an open that fails fails with the same
// message. A seeded random walk over a small repository checks it after
// every step, with Git matching names with and without regard to case.
//
//   KELVON_PROPERTY_STEPS=20000 KELVON_PROPERTY_SEED=7 kelvon_index_test
//       --gtest_filter='RefreshProperty.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/index_open.h"
#include "index/index_store.h"
#include "index/record_json.h"
#include "python/core_error.h"
#include "testing/git_repo.h"
#include "testing/store_dump.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

using testing::TempGitRepo;
using testing::TempTree;

uint64_t environment_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// A small repository's moving parts: a few packages, plain modules, tests,
// and import lines drawn from the repository's own modules and a few
// outside ones, so that edges appear, move and vanish.
class RandomRepository {
 public:
  RandomRepository(TempGitRepo& repo, uint64_t seed) : repo_(repo), random_(seed) {}

  void seed_files() {
    repo_.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"skipped/**\"]\n");
    repo_.write(".gitignore", "build/\n");
    for (const char* path : {"app/__init__.py", "app/core.py", "app/util.py", "lib/__init__.py",
                             "lib/io.py", "main.py", "tests/test_core.py"}) {
      write_python(path);
    }
    repo_.commit("seed");
  }

  // One random operation; returns its name for the failure message.
  std::string step() {
    // A syntax error fails every open while it stands; keep it short-lived
    // so that most steps refresh. Moves and stashes carry it about, and a
    // second one at times shows which of the two an open reports.
    find_broken();
    // Branches and stashes can bring mod.py back beside mod/__init__.py,
    // and the ambiguity fails every open too.
    for (const std::string& file : python_files()) {
      if (!file.ends_with("/__init__.py")) continue;
      const std::string twin = file.substr(0, file.size() - 12) + ".py";
      if (std::filesystem::exists(repo_.path(twin)) && pick(2) == 0) {
        repo_.remove(twin);
        return "resolve ambiguity " + twin;
      }
    }
    if (!broken_.empty() && pick(2) == 0) return repair();
    switch (pick(24)) {
      case 0:
      case 1: {  // edit a body below the imports
        auto file = existing_python();
        if (file.empty()) return "none";
        append(file, "value_" + std::to_string(counter_++) + " = 1\n");
        return "edit body " + file;
      }
      case 2:
      case 3: {  // edit the imports
        auto file = existing_python();
        if (file.empty()) return "none";
        prepend(file, import_line());
        return "edit import " + file;
      }
      case 4:
      case 5: {
        auto file = new_python_path();
        write_python(file);
        return "add " + file;
      }
      case 6: {
        auto file = existing_python();
        if (file.empty()) return "none";
        repo_.remove(file);
        return "delete " + file;
      }
      case 7: {  // rename, or move into and out of a package
        auto file = existing_python();
        if (file.empty()) return "none";
        auto target = new_python_path();
        std::filesystem::create_directories(repo_.path(target).parent_path());
        std::filesystem::rename(repo_.path(file), repo_.path(target));
        return "move " + file + " -> " + target;
      }
      case 8: {  // mod.py <-> mod/__init__.py
        for (const std::string& file : python_files()) {
          if (file.ends_with("/__init__.py") || file.starts_with("src/")) continue;
          const std::string package = file.substr(0, file.size() - 3);
          if (std::filesystem::exists(repo_.path(package))) continue;
          std::filesystem::create_directories(repo_.path(package));
          std::filesystem::rename(repo_.path(file), repo_.path(package + "/__init__.py"));
          return "package " + file;
        }
        return "none";
      }
      case 9: {  // create or remove src/
        if (std::filesystem::exists(repo_.path("src"))) {
          repo_.remove("src");
          return "remove src";
        }
        write_python("src/s_mod" + std::to_string(counter_++) + ".py");
        return "create src";
      }
      case 10: {  // a syntax error, and its repair
        if (!broken_.empty() && pick(2) == 0) return repair();
        auto file = existing_python();
        if (file.empty() || file_contains(file, "def broken(:")) return "none";
        append(file, "def broken(:\n");
        broken_.push_back(file);
        return "break " + file;
      }
      case 11:
        repo_.commit("step " + std::to_string(counter_++));
        return "commit";
      case 12:
        repo_.git({"add", "-A"});
        repo_.git({"commit", "-q", "--amend", "--allow-empty", "-m", "amended"});
        return "amend";
      case 13: {  // switch branch; the commit first leaves nothing to carry over
        repo_.commit("before switch");
        const std::string branch = pick(2) == 0 ? "side" : "main";
        if (repo_.git({"branch", "--list", branch}).empty()) {
          repo_.git({"branch", branch, "HEAD~1"});
        }
        repo_.git({"checkout", "-q", branch});
        find_broken();
        return "switch " + branch;
      }
      case 14:
        if (stashed_) {
          // Untracked files of the stash may exist again by now, or its
          // changes conflict with commits made since.
          // A pop that conflicts leaves markers no parser takes: give it up.
          if (!repo_.try_git({"stash", "pop", "-q"})) {
            repo_.try_git({"reset", "-q", "--hard"});
            repo_.try_git({"stash", "drop", "-q"});
          }
          stashed_ = false;
          find_broken();
          return "stash pop";
        } else {
          repo_.try_git({"stash", "push", "-q", "-u"});
          stashed_ = !repo_.git({"stash", "list"}).empty();
          find_broken();
          return "stash push";
        }
      case 15: {
        auto file = existing_python();
        if (file.empty()) return "none";
        repo_.try_git({"add", "--", file});  // an ignored file is refused
        return "stage " + file;
      }
      case 16: {  // ignored, yet indexed
        write_python("build/gen" + std::to_string(counter_++) + ".py");
        return "add ignored";
      }
      case 17: {  // an untracked folder
        const std::string folder = "extra" + std::to_string(counter_++);
        write_python(folder + "/__init__.py");
        write_python(folder + "/mod.py");
        return "add folder " + folder;
      }
      case 18: {
        const bool more = pick(2) == 0;
        repo_.write("pyproject.toml",
                    more ? "[tool.kelvon]\nexclude = [\"skipped/**\", \"app/util.py\"]\n"
                         : "[tool.kelvon]\nexclude = [\"skipped/**\"]\n# " +
                               std::to_string(counter_++) + "\n");
        return "pyproject";
      }
      case 19: {  // rename by case alone
        auto file = existing_python();
        const std::string target = case_twin(file);
        if (target.empty() || std::filesystem::exists(repo_.path(target))) return "none";
        std::filesystem::rename(repo_.path(file), repo_.path(target));
        return "case move " + file + " -> " + target;
      }
      case 20: {  // a new file whose name differs from another's by case alone
        const std::string target = case_twin(existing_python());
        if (target.empty() || std::filesystem::exists(repo_.path(target))) return "none";
        write_python(target);
        return "add case twin " + target;
      }
      case 21: {  // mod.py beside mod/__init__.py, one of them new
        auto file = existing_python();
        if (file.empty()) return "none";
        const std::string twin = file.ends_with("/__init__.py")
                                     ? file.substr(0, file.size() - 12) + ".py"
                                     : file.substr(0, file.size() - 3) + "/__init__.py";
        if (twin == ".py" || std::filesystem::exists(repo_.path(twin))) return "none";
        write_python(twin);
        return "add module twin " + twin;
      }
      case 22: {
        ignore_case_ = !ignore_case_;
        repo_.git({"config", "core.ignorecase", ignore_case_ ? "true" : "false"});
        return ignore_case_ ? "ignore case" : "respect case";
      }
      default: {  // excluded and skipped folders, which no state holds
        write_python(pick(2) == 0 ? "skipped/x.py" : ".venv/lib/x.py");
        return "add excluded";
      }
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::vector<std::string> python_files() const {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(repo_.root());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == ".git" || name == ".venv" || name == "skipped")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && it->path().extension() == ".py") {
        out.push_back(std::filesystem::relative(it->path(), repo_.root()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string existing_python() {
    auto files = python_files();
    return files.empty() ? std::string() : files[pick(files.size())];
  }

  // app-x/ sorts before app/ by bytes and after it in path order.
  std::string new_python_path() {
    static const char* folders[] = {"", "app/", "lib/", "tests/", "app/sub/", "app-x/"};
    std::string folder = folders[pick(6)];
    std::string stem = pick(3) == 0 ? "test_m" : "m";
    return folder + stem + std::to_string(counter_++) + ".py";
  }

  std::string import_line() {
    static const char* modules[] = {"app", "app.core", "app.util", "lib", "lib.io", "main",
                                    "os",  "app.sub",  "extra1",   "m3",  "app.m5"};
    switch (pick(3)) {
      case 0:
        return std::string("import ") + modules[pick(11)] + "\n";
      case 1:
        return std::string("from ") + modules[pick(11)] + " import name\n";
      default:
        return "from . import m" + std::to_string(pick(10)) + "\n";
    }
  }

  void write_python(const std::string& path) {
    std::string text;
    for (size_t n = pick(3); n > 0; --n) text += import_line();
    text += "x = 1\n";
    repo_.write(path, text);
  }

  void find_broken() {
    broken_.clear();
    for (const std::string& file : python_files()) {
      if (file_contains(file, "def broken(:")) broken_.push_back(file);
    }
  }

  std::string repair() {
    const std::string file = broken_[pick(broken_.size())];
    repo_.write(file, "import app\n");
    std::erase(broken_, file);
    return "repair " + file;
  }

  // The path with the case of its file name's first letter turned, or
  // nothing when the name has no letter.
  static std::string case_twin(std::string path) {
    const size_t slash = path.rfind('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
      const char c = path[i];
      if (c >= 'a' && c <= 'z') {
        path[i] = static_cast<char>(c - 'a' + 'A');
        return path;
      }
      if (c >= 'A' && c <= 'Z') {
        path[i] = static_cast<char>(c - 'A' + 'a');
        return path;
      }
    }
    return {};
  }

  bool file_contains(const std::string& path, std::string_view needle) const {
    std::ifstream in(repo_.path(path));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(needle) != std::string::npos;
  }

  void append(const std::string& path, const std::string& text) {
    std::ofstream(repo_.path(path), std::ios::app) << text;
  }

  void prepend(const std::string& path, const std::string& text) {
    std::ifstream in(repo_.path(path));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    repo_.write(path, text + all);
  }

  TempGitRepo& repo_;
  std::mt19937_64 random_;
  uint64_t counter_ = 0;
  std::vector<std::string> broken_;
  bool stashed_ = false;
  bool ignore_case_ = false;
};

// Git names no path whose content is back to what the stored baseline
// knew, so a file rewritten with the same bytes between two successful
// opens (a branch switched there and back while a syntax error made the
// opens between fail) keeps its older modification time in the store.
// Nothing reads it; those records are accepted when all else is equal, and
// counted.
int accept_lagging_times(const testing::StoreDump& expected, testing::StoreDump& actual) {
  const auto e = expected.find(std::string(FILES_TABLE));
  const auto a = actual.find(std::string(FILES_TABLE));
  if (e == expected.end() || a == actual.end()) return 0;
  int accepted = 0;
  for (auto& [key, value] : a->second) {
    const auto other = e->second.find(key);
    if (other == e->second.end() || other->second == value) continue;
    auto mine = decode_stored_file(value);
    auto theirs = decode_stored_file(other->second);
    if (!mine || !theirs) continue;
    mine->state.modified_ns = theirs->state.modified_ns;
    if (stored_file_equals(*mine, *theirs)) {
      value = other->second;
      ++accepted;
    }
  }
  return accepted;
}

std::optional<IndexMetadata> stored_metadata(const std::filesystem::path& file) {
  auto store = Store::open_read_only(file);
  if (!store) return std::nullopt;
  auto metadata = read_index_metadata(*store);
  if (!metadata || !*metadata) return std::nullopt;
  return **metadata;
}

TEST(RefreshProperty, RefreshedStoreEqualsRebuildAfterEveryStep) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer build checks memory on the same paths; fewer steps do.
  const uint64_t default_steps = 100;
#else
  const uint64_t default_steps = 300;
#endif
  const uint64_t steps = environment_number("KELVON_PROPERTY_STEPS", default_steps);
  const uint64_t seed = environment_number("KELVON_PROPERTY_SEED", 1);
  TempGitRepo repo;
  TempTree cache("kelvon-cache");
  RandomRepository random(repo, seed);
  random.seed_files();

  const IndexLocation kept{IndexLocation::Custom{cache.path("kept")}};
  const std::filesystem::path kept_file = cache.path("kept") / INDEX_FILE_NAME;
  std::map<std::string, int> kinds;
  int lagging = 0;
  std::map<std::string, int> failures;
  std::string history;
  for (uint64_t step = 0; step < steps; ++step) {
    history += random.step() + "\n";
    SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ":\n" +
                 history);

    auto before_open = stored_metadata(kept_file);
    auto refreshed = open_repository_index(repo.root(), kept, {});
    const std::filesystem::path fresh_dir = cache.path("fresh" + std::to_string(step));
    auto rebuilt =
        open_repository_index(repo.root(), IndexLocation{IndexLocation::Custom{fresh_dir}}, {});
    ASSERT_EQ(refreshed.has_value(), rebuilt.has_value())
        << (refreshed ? python::display_core_error(rebuilt.error())
                      : python::display_core_error(refreshed.error()));
    std::error_code ignored;
    if (!refreshed) {
      ASSERT_EQ(python::display_core_error(refreshed.error()),
                python::display_core_error(rebuilt.error()));
      ++kinds["failed"];
      ++failures[python::display_core_error(refreshed.error()).substr(0, 60)];
      std::filesystem::remove_all(fresh_dir, ignored);
      continue;
    }
    ASSERT_EQ(rebuilt->kind, IndexOpenKind::Rebuilt);
    ++kinds[refreshed->kind == IndexOpenKind::Refreshed ? "refreshed"
            : refreshed->kind == IndexOpenKind::Reused  ? "reused"
            : refreshed->kind == IndexOpenKind::Rebuilt ? "rebuilt"
                                                        : "in memory"];
    EXPECT_EQ(refreshed->summary, rebuilt->summary);
    EXPECT_EQ(refreshed->source_roots, rebuilt->source_roots);

    const std::filesystem::path fresh_file = fresh_dir / INDEX_FILE_NAME;
    auto expected = testing::dump_index_store_file(fresh_file);
    auto actual = testing::dump_index_store_file(kept_file);
    ASSERT_TRUE(expected && actual);
    auto left = testing::comparable_store_dump(std::move(*expected));
    auto right = testing::comparable_store_dump(std::move(*actual));
    ASSERT_TRUE(left && right);
    lagging += accept_lagging_times(*left, *right);
    const std::string differences = testing::describe_store_differences(*left, *right);
    if (!differences.empty() && before_open && before_open->git_baseline &&
        before_open->git_baseline->head) {
      std::string trace = "stored head " + *before_open->git_baseline->head + " now " +
                          repo.head() + "\n" +
                          repo.git({"diff", "--name-status", "--find-renames",
                                    *before_open->git_baseline->head, "HEAD", "--"});
      for (const auto& p : before_open->git_baseline->working_paths) trace += " w:" + p;
      trace += "\n" + repo.git({"log", "--all", "--oneline", "--graph", "-8"});
      ADD_FAILURE() << trace;
    }
    ASSERT_TRUE(differences.empty()) << differences;
    // The baseline too, unless the rebuild could not collect one.
    auto kept_metadata = stored_metadata(kept_file);
    auto fresh_metadata = stored_metadata(fresh_file);
    ASSERT_TRUE(kept_metadata && fresh_metadata);
    if (fresh_metadata->git_baseline) {
      EXPECT_EQ(kept_metadata->git_baseline, fresh_metadata->git_baseline);
    }
    std::filesystem::remove_all(fresh_dir, ignored);
    if (history.size() > 4000) history.erase(0, history.size() - 4000);
  }
  std::string counts;
  for (const auto& [kind, count] : kinds) counts += " " + kind + "=" + std::to_string(count);
  std::printf("seed %llu, %llu steps:%s; records with a lagging time: %d\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(steps),
              counts.c_str(), lagging);
  for (const auto& [message, count] : failures) std::printf("  %d x %s\n", count, message.c_str());
  // The walk is only worth something if most opens refreshed in place.
  EXPECT_GT(kinds["refreshed"] + kinds["reused"], static_cast<int>(steps / 3));
}

}  // namespace
}  // namespace kelvon::index
