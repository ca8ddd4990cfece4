/*
 * Tests that scanning a temporary tree of Python files builds the right snapshot. The snapshot's
 * fields are checked together: per-file import resolutions, the dependency map with the import
 * records behind each edge, the reverse and candidate importer sets, and module-to-path entries.
 * Other cases check that any read, parse, configuration or ambiguity failure ends the scan with
 * one error, and which failure is reported when several could be. Further cases cover the recorded
 * file size, modification time and content hash, extra paths that decide the source roots, nested
 * `.git` entries, and how directories behind symlinks are detected.
 */
#include "index/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "index/content_hash.h"
#include "python/config.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

using python::CoreError;
using testing::TempTree;

python::RepositoryConfiguration defaults() { return {}; }

std::expected<IndexSnapshot, CoreError> scan(const TempTree& tree,
                                             const python::RepositoryConfiguration& config = {}) {
  // Passes no extra paths, so the source roots come only from the tree and the configuration.
  return scan_repository_snapshot(tree.root(), config, {});
}

// A file that imports its own package gets a resolution but no dependency edge and no reverse
// entry, yet it is still listed as a candidate importer of `pkg`.
TEST(Scan, PackageImportingItselfHasNoEdgeButIsItsOwnCandidateImporter) {
  TempTree tree;
  tree.write("pkg/__init__.py", "import pkg\n");
  auto snapshot = scan(tree);
  ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
  const StoredFile& file = snapshot->files.at("pkg/__init__.py");
  ASSERT_EQ(file.resolutions.size(), 1u);
  EXPECT_EQ(file.resolutions[0].resolution.resolved_modules, std::vector<std::string>{"pkg"});
  EXPECT_TRUE(file.dependencies.empty());
  EXPECT_EQ(summarize_files(*snapshot).import_edges, 0u);
  EXPECT_EQ(snapshot->candidates.at("pkg"), TextSet{"pkg/__init__.py"});
  EXPECT_FALSE(snapshot->reverse.contains("pkg/__init__.py"));
}

TEST(Scan, DottedImportDependsOnEveryProvidedPrefix) {
  TempTree tree;
  tree.write("a/__init__.py", "");
  tree.write("a/b/__init__.py", "");
  tree.write("a/b/c.py", "");
  tree.write("main.py", "import a.b.c\n");
  auto snapshot = scan(tree);
  ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
  const StoredFile& main = snapshot->files.at("main.py");
  ASSERT_EQ(main.dependencies.size(), 3u);
  for (const char* provider : {"a/__init__.py", "a/b/__init__.py", "a/b/c.py"}) {
    ASSERT_TRUE(main.dependencies.contains(provider)) << provider;
    EXPECT_EQ(main.dependencies.at(provider).size(), 1u);
    EXPECT_EQ(snapshot->reverse.at(provider), TextSet{"main.py"});
  }
  EXPECT_EQ(snapshot->modules.at("a.b.c"), "a/b/c.py");
}

TEST(Scan, RepeatedImportsShareOneEdgeInSourceOrder) {
  TempTree tree;
  tree.write("util.py", "");
  tree.write("app.py", "import util\nimport os\nimport util\nfrom ... import x\n");
  auto snapshot = scan(tree);
  ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
  const StoredFile& app = snapshot->files.at("app.py");
  ASSERT_EQ(app.dependencies.size(), 1u);
  const auto& behind = app.dependencies.at("util.py");
  ASSERT_EQ(behind.size(), 2u);
  EXPECT_EQ(behind[0].location.line, 1u);
  EXPECT_EQ(behind[1].location.line, 3u);
  const StoredSummary summary = summarize_files(*snapshot);
  EXPECT_EQ(summary, (StoredSummary{2, 2, 1, 0, 2}));  // os and the climbing import
  // Index 3 is the fourth import statement, the climbing `from ... import x`, which shows that
  // resolutions stay in source order.
  EXPECT_EQ(app.resolutions[3].resolution.failure,
            python::ResolutionFailure::RelativeBeyondTopLevel);
}

TEST(Scan, AmbiguousModuleNamesTheEarlierFileFirst) {
  TempTree tree;
  tree.write("app/util.py", "");
  // This file would fail to parse, but the test expects the ambiguity error instead.
  tree.write("src/app/util.py", "this would not parse (");
  python::RepositoryConfiguration config;
  // With roots `src` and the tree root, both app/util.py and src/app/util.py name the module
  // `app.util`.
  config.source_roots = std::vector<std::filesystem::path>{"src", ""};
  auto snapshot = scan(tree, config);
  ASSERT_FALSE(snapshot);
  const auto* ambiguous = snapshot.error().get_if<CoreError::AmbiguousModule>();
  ASSERT_NE(ambiguous, nullptr) << python::display_core_error(snapshot.error());
  EXPECT_EQ(ambiguous->module, "app.util");
  EXPECT_EQ(ambiguous->first, "app/util.py");
  EXPECT_EQ(ambiguous->second, "src/app/util.py");
}

TEST(Scan, FailuresEndTheScan) {
  {
    TempTree tree;
    tree.write("ok.py", "");
    // These bytes cannot be read as source text, so the error is `ReadSource` for this path, not a
    // parse error.
    tree.write("bad.py", "\xff\xfe");
    auto snapshot = scan(tree);
    ASSERT_FALSE(snapshot);
    const auto* read = snapshot.error().get_if<CoreError::ReadSource>();
    ASSERT_NE(read, nullptr) << python::display_core_error(snapshot.error());
    EXPECT_EQ(read->path, "bad.py");
  }
  {
    TempTree tree;
    // A Python 2 print statement fails the import parser.
    tree.write("bad.py", "print 'hello'\n");
    auto snapshot = scan(tree);
    ASSERT_FALSE(snapshot);
    EXPECT_TRUE(snapshot.error().is<python::ImportParseError>());
  }
  {
    TempTree tree;
    tree.write("notes.txt", "");
    auto snapshot = scan(tree);
    ASSERT_FALSE(snapshot);
    // A tree with no `.py` file at all is an error, not an empty snapshot.
    EXPECT_TRUE(snapshot.error().is<CoreError::NoPythonFiles>());
  }
  {
    TempTree tree;
    tree.write("a.py", "");
    python::RepositoryConfiguration config;
    // An unclosed bracket makes the exclude pattern invalid, which is reported as a configuration
    // error.
    config.exclude = {"[abc"};
    auto snapshot = scan(tree, config);
    ASSERT_FALSE(snapshot);
    ASSERT_TRUE(snapshot.error().is<python::ConfigError>());
  }
}

// Files are read in path-text order, but the failure reported is the one a
// walk in discovery order (component by component) meets first: a/y.py
// comes before a-b/x.py there, after it by text.
TEST(Scan, FirstFailureInDiscoveryOrderWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* failing;
  };
  const Case cases[] = {
      {"both unparsable", {{"a-b/x.py", "(\n"}, {"a/y.py", "(\n"}}, "a/y.py"},
      {"only the later by text", {{"a-b/x.py", ""}, {"a/y.py", "(\n"}}, "a/y.py"},
      {"only the earlier by text", {{"a-b/x.py", "(\n"}, {"a/y.py", ""}}, "a-b/x.py"},
      {"unreadable before unparsable", {{"a-b/x.py", "(\n"}, {"a/y.py", "\xff"}}, "a/y.py"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    for (const auto& [path, content] : c.files) tree.write(path, content);
    auto snapshot = scan(tree);
    ASSERT_FALSE(snapshot) << c.name;
    const std::string message = python::display_core_error(snapshot.error());
    EXPECT_NE(message.find(c.failing), std::string::npos) << c.name << ": " << message;
  }
}

// The expected error is b.py's parse failure, not the later ambiguity between the two
// `app/util.py` files.
TEST(Scan, ReadFailureBeforeAnAmbiguousModuleComesFirst) {
  TempTree tree;
  tree.write("app/util.py", "");
  tree.write("b.py", "(\n");
  tree.write("src/app/util.py", "");
  python::RepositoryConfiguration config;
  config.source_roots = std::vector<std::filesystem::path>{"src", ""};
  auto snapshot = scan(tree, config);
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(snapshot.error().is<python::ImportParseError>())
      << python::display_core_error(snapshot.error());
}

// Only prepares the scan. The top-level `.git` directory never counts, and a `.git` file further
// down the tree does.
TEST(Scan, NestedGitEntryIsNoticed) {
  for (const bool nested : {false, true}) {
    TempTree tree;
    tree.write("a.py", "");
    tree.make_directory(".git");
    if (nested) tree.write("vendor/lib/.git", "gitdir: elsewhere\n");
    python::RepositoryConfiguration config;
    auto scan = RepositoryScan::prepare(tree.root(), config, {});
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->met_nested_git_entry(), nested);
  }
}

TEST(Scan, FileStateAndHash) {
  TempTree tree;
  const auto old = tree.write("old.py", "");
  tree.write("new.py", "import old\n");
  // Sets both access and modification times to one day before the epoch. The test then expects
  // that no modification time is recorded for the file.
  const struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  auto snapshot = scan(tree);
  ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
  const StoredFile& file = snapshot->files.at("old.py");
  EXPECT_EQ(file.state.size, 0u);
  EXPECT_FALSE(file.state.modified_ns.has_value());
  EXPECT_EQ(file.content_hash, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const StoredFile& fresh = snapshot->files.at("new.py");
  // 11 is the length of "import old\n": 10 characters plus the newline.
  EXPECT_EQ(fresh.state.size, 11u);
  EXPECT_TRUE(fresh.state.modified_ns.has_value());
  EXPECT_EQ(fresh.content_hash, content_hash_hex("import old\n"));
}

// The extra path need not exist. Being under `src`, it makes `src` the only source root, yet
// pkg/mod.py, outside `src`, still gets the module `pkg.mod`.
TEST(Scan, ExtraPathUnderSrcMakesSrcTheSourceRoot) {
  TempTree tree;
  tree.write("pkg/mod.py", "");
  const std::filesystem::path extra[] = {"src/gone.py"};
  auto snapshot = scan_repository_snapshot(tree.root(), defaults(), extra);
  ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
  EXPECT_EQ(snapshot->source_roots, std::vector<std::filesystem::path>{"src"});
  EXPECT_EQ(snapshot->files.at("pkg/mod.py").module, "pkg.mod");
}

// A symlink to a directory counts as a directory. Missing names, plain files and an empty list all
// give false.
TEST(Scan, AnyPathIsDirectoryFollowsLinks) {
  TempTree tree;
  tree.make_directory("real");
  std::filesystem::create_directory_symlink(tree.path("real"), tree.path("link"));
  tree.write("file.py", "");
  EXPECT_FALSE(any_path_is_directory(tree.root(), {}));
  const std::string none[] = {"file.py", "missing"};
  EXPECT_FALSE(any_path_is_directory(tree.root(), none));
  const std::string linked[] = {"missing", "link"};
  EXPECT_TRUE(any_path_is_directory(tree.root(), linked));
}

}  // namespace
}  // namespace kelvon::index
