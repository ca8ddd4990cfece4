// The README is the user's reference for the configuration and the JSON
// documents; these tests keep it from drifting away from the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "python/config.h"
#include "testing/git_repo.h"
#include "testing/kelvon_binary.h"
#include "testing/temp_tree.h"

namespace kelvon {
namespace {

using testing::run_kelvon;

std::string read_readme() {
  std::ifstream in(std::filesystem::path(KELVON_SOURCE_DIR) / "README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bodies of the fenced blocks whose info string is `info`.
std::vector<std::string> fenced_blocks(std::string_view markdown, std::string_view info) {
  std::vector<std::string> blocks;
  std::string* open = nullptr;
  for (const std::string& line : lines_of(markdown)) {
    if (open == nullptr) {
      if (line.starts_with("```") && std::string_view(line).substr(3) == info) {
        open = &blocks.emplace_back();
      }
    } else if (line.starts_with("```")) {
      open = nullptr;
    } else {
      *open += line + "\n";
    }
  }
  return blocks;
}

// From the heading `title` (a level-two heading) to the next one.
std::string section(std::string_view markdown, std::string_view title) {
  const std::string heading = "\n## " + std::string(title) + "\n";
  const size_t start = markdown.find(heading);
  if (start == std::string_view::npos) return {};
  const size_t end = markdown.find("\n## ", start + heading.size());
  return std::string(markdown.substr(start, end == std::string_view::npos ? end : end - start));
}

// A file of its own in every configured root, named after the root so that
// no two roots give the same module, and one at the top.
void fill_configured_roots(const testing::TempTree& tree) {
  auto configuration = python::load_repository_configuration(tree.root());
  ASSERT_TRUE(configuration.has_value()) << python::display_config_error(configuration.error());
  tree.write("readme_probe.py", "import os\n");
  for (const auto& roots : {configuration->source_roots, configuration->test_roots}) {
    for (const std::filesystem::path& root : roots.value_or(std::vector<std::filesystem::path>{})) {
      std::string name = "probe_" + root.generic_string();
      std::replace(name.begin(), name.end(), '/', '_');
      tree.write((root / (name + ".py")).string(), "VALUE = 1\n");
    }
  }
}

TEST(ReadmeTest, EveryTomlExampleIsAConfigurationGraphAccepts) {
  const std::vector<std::string> examples = fenced_blocks(read_readme(), "toml");
  ASSERT_FALSE(examples.empty());
  for (const std::string& example : examples) {
    testing::TempTree tree("kelvon-readme");
    tree.write("pyproject.toml", example);
    fill_configured_roots(tree);
    if (::testing::Test::HasFatalFailure()) continue;
    const testing::Finished run = run_kelvon({"graph"}, {.cwd = tree.root()});
    EXPECT_EQ(run.status, 0) << example << run.err;
    EXPECT_EQ(run.err, "") << example;
    EXPECT_TRUE(run.out.starts_with("Repository graph\n")) << example << run.out;
  }
}

// Every member name of a pretty-printed document: each stands at the start
// of its line, after the indentation.
void collect_keys(std::string_view document, std::set<std::string>& keys) {
  for (const std::string& line : lines_of(document)) {
    const size_t quote = line.find_first_not_of(' ');
    if (quote == std::string::npos || line[quote] != '"') continue;
    const size_t close = line.find("\": ", quote + 1);
    if (close != std::string::npos) keys.insert(line.substr(quote + 1, close - quote - 1));
  }
}

TEST(ReadmeTest, JsonSectionDescribesEveryKeyTheDocumentsHold) {
  // Enough shapes that every record of every document has an element: a
  // relative `from` import without a module, a resolved and an unresolved
  // import, a chain to a test, then a configuration change.
  testing::TempGitRepo repo;
  repo.write("pkg/__init__.py", "from . import core\n");
  repo.write("pkg/core.py", "import os\nVALUE = 1\n");
  repo.write("pkg/api.py", "from pkg.core import VALUE\n");
  repo.write("test_api.py", "import pkg.api\n");
  repo.commit("fixture");
  const std::vector<testing::Args> runs = {
      {"graph", "--json", "--debug"},
      {"impact", "pkg/core.py", "--json"},
      {"plan", "pkg/core.py", "--json"},
      {"tests", "--affected", "pkg/core.py", "--json"},
      {"why", "pkg/core.py", "test_api.py", "--json"},
  };
  const std::vector<testing::Args> configuration_changed = {
      {"impact", "--changed", "--json"},
      {"plan", "--changed", "--json"},
      {"tests", "--affected", "--changed", "--json"},
  };
  std::set<std::string> keys;
  auto run_all = [&](const std::vector<testing::Args>& commands) {
    for (const testing::Args& args : commands) {
      const testing::Finished run = run_kelvon(args, {.cwd = repo.root()});
      ASSERT_EQ(run.status, 0) << ::testing::PrintToString(args) << run.err;
      collect_keys(run.out, keys);
    }
  };
  run_all(runs);
  repo.write("pyproject.toml", "[project]\nname = \"fixture\"\n");
  run_all(configuration_changed);
  for (std::string_view expected : {"inspection", "resolved_modules", "level", "steps", "args",
                                    "full_validation", "configuration_paths", "caused_by"}) {
    ASSERT_TRUE(keys.contains(std::string(expected))) << "the fixture no longer shows " << expected;
  }

  const std::string json_section = section(read_readme(), "JSON output");
  ASSERT_FALSE(json_section.empty()) << "README has no \"JSON output\" section";
  for (const std::string& key : keys) {
    EXPECT_NE(json_section.find("`" + key + "`"), std::string::npos)
        << "README's JSON output section does not describe `" << key << "`";
  }
}

}  // namespace
}  // namespace kelvon
