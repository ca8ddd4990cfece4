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
#include <utility>
#include <vector>

#include "git/child_process.h"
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

struct FencedBlock {
  std::string info;
  std::string body;
  std::string heading;  // the heading line the block stands under
};

std::vector<FencedBlock> all_fenced_blocks(std::string_view markdown) {
  std::vector<FencedBlock> blocks;
  std::string heading;
  bool open = false;
  for (const std::string& line : lines_of(markdown)) {
    if (!open) {
      if (line.starts_with("```")) {
        blocks.push_back({.info = line.substr(3), .body = {}, .heading = heading});
        open = true;
      } else if (line.starts_with("#")) {
        heading = line;
      }
    } else if (line.starts_with("```")) {
      open = false;
    } else {
      blocks.back().body += line + "\n";
    }
  }
  return blocks;
}

// The bodies of the fenced blocks whose info string is `info`.
std::vector<std::string> fenced_blocks(std::string_view markdown, std::string_view info) {
  std::vector<std::string> bodies;
  for (const FencedBlock& block : all_fenced_blocks(markdown)) {
    if (block.info == info) bodies.push_back(block.body);
  }
  return bodies;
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

// The console examples. The README holds every expected line; a fixture
// holds only what the example's prose says is in the repository before each
// of its console blocks.
struct Step {
  enum class Kind { Write, Remove, Commit, ReadmeToml } kind;
  std::string_view path{};
  std::string_view content{};
};

Step write(std::string_view path, std::string_view content) {
  return {Step::Kind::Write, path, content};
}
Step remove(std::string_view path) { return {Step::Kind::Remove, path}; }
const Step COMMIT{Step::Kind::Commit};
// pyproject.toml as the last `toml` block above the console block shows it.
const Step README_TOML{Step::Kind::ReadmeToml};

struct ConsoleExample {
  std::string_view heading;  // the heading that its first console block stands under
  // One list per console block, taken in README order from the first.
  std::vector<std::vector<Step>> before_block;
};

// The files of "A session".
constexpr std::pair<std::string_view, std::string_view> SESSION_FILES[] = {
    {"pricing.py", "RATE = 3\n"},
    {"billing.py", "from pricing import RATE\n"},
    {"test_billing.py", "import billing\n"},
};

// The repository of "A session", committed, then `last` done to it.
std::vector<Step> session_repository_then(Step last) {
  std::vector<Step> steps;
  for (const auto& [path, content] : SESSION_FILES) steps.push_back(write(path, content));
  steps.push_back(COMMIT);
  steps.push_back(last);
  return steps;
}

const std::vector<ConsoleExample> CONSOLE_EXAMPLES = {
    {"## A session", {session_repository_then(write("pricing.py", "RATE = 4\n"))}},
    // A deleted module still counts as changed; then a usage error.
    {"## Commands", {session_repository_then(remove("pricing.py")), {}}},
    // A conftest.py selects the tests below it; then a package's __init__.py
    // does, in the same files with the packages in place of the conftest.py.
    {"### Test files",
     {{write("core.py", "VALUE = 1\n"), write("tests/conftest.py", "import pytest\n"),
       write("tests/test_api.py", "import core\n"), write("tests/unit/test_models.py", ""),
       write("test_setup.py", ""), COMMIT,
       write("tests/conftest.py", "import pytest\n\nFIXTURE = 1\n")},
      {remove("tests/conftest.py"), write("tests/__init__.py", ""),
       write("tests/unit/__init__.py", ""), COMMIT, write("tests/__init__.py", "VERSION = 2\n")}}},
    // The `lib/` example, and the ambiguous module that its repository meets next.
    {"### Example: packages under `lib/`",
     {{write("lib/shop/__init__.py", ""), write("lib/shop/pricing.py", "RATE = 3\n"),
       write("lib/shop/billing.py", "from shop.pricing import RATE\n"),
       write("tests/factories.py", "ORDER = 2\n"),
       write("tests/test_billing.py",
             "from shop.billing import total\nfrom factories import ORDER\n")},
      {README_TOML},
      {COMMIT, write("tests/data/pkg.py", ""), write("tests/data/pkg/__init__.py", "")},
      {README_TOML}}},
    {"### Example: a file the parser rejects",
     {{write("src/tidy/__init__.py", ""),
       write("src/tidy/format.py", "def tidy(source):\n    return source.strip() + \"\\n\"\n"),
       write("tests/test_format.py",
             "from pathlib import Path\n"
             "\n"
             "from tidy.format import tidy\n"
             "\n"
             "CASES = Path(__file__).parent / \"data\" / \"cases\"\n"),
       write("tests/data/cases/print_statement.py",
             "# Python 2 input: the formatter must leave it as it is.\n"
             "print \"hello\"\n"),
       COMMIT},
      {README_TOML}}},
};

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs each `$ ` line of a console block in the repository and compares what
// it prints with the lines that follow it: standard output, or standard
// error when the command wrote there; `echo $?` prints the last status.
void expect_console_block(const testing::TempGitRepo& repo, std::string_view block,
                          std::string_view heading) {
  struct Command {
    std::string line;
    std::string expected;
  };
  std::vector<Command> commands;
  for (const std::string& line : lines_of(block)) {
    if (line.starts_with("$ ")) {
      commands.push_back({line.substr(2), {}});
    } else if (commands.empty()) {
      ADD_FAILURE() << heading << ": console block does not start with a command: " << line;
      return;
    } else {
      commands.back().expected += line + "\n";
    }
  }
  int last_status = -1;
  for (const Command& command : commands) {
    const std::string context = std::string(heading) + "\n$ " + command.line;
    std::string shown;
    if (command.line == "echo $?") {
      shown = std::to_string(last_status) + "\n";
    } else {
      testing::Args args = words_of(command.line);
      ASSERT_TRUE(!args.empty() && args.front() == "kelvon" &&
                  command.line.find_first_of("'\"\\$*?;|&<>") == std::string::npos)
          << context << "\nonly plain kelvon commands and `echo $?` can be checked";
      args.erase(args.begin());
      const testing::Finished run = run_kelvon(args, {.cwd = repo.root()});
      last_status = run.status;
      if (run.err.empty()) {
        shown = run.out;
      } else {
        EXPECT_EQ(run.out, "") << context
                               << "\nwrites to both streams, which one block cannot show";
        shown = run.err;
      }
    }
    EXPECT_EQ(shown, command.expected) << context;
  }
}

TEST(ReadmeTest, ConsoleExamplesPrintWhatTheReadmeShows) {
  const std::vector<FencedBlock> blocks = all_fenced_blocks(read_readme());
  std::vector<bool> checked(blocks.size(), false);
  for (const ConsoleExample& example : CONSOLE_EXAMPLES) {
    SCOPED_TRACE(example.heading);
    const FencedBlock* toml = nullptr;
    size_t at = 0;
    // Moves `at` to the next console block that `wanted` accepts; every toml
    // block passed on the way, before the example's first console block too,
    // becomes the one that a README_TOML step writes.
    auto seek_console = [&](auto wanted) {
      for (; at < blocks.size() && !(blocks[at].info == "console" && wanted(blocks[at])); ++at) {
        if (blocks[at].info == "toml") toml = &blocks[at];
      }
      return at < blocks.size();
    };
    ASSERT_TRUE(seek_console([&](const FencedBlock& b) { return b.heading == example.heading; }))
        << "README has no console block under " << example.heading;
    testing::TempGitRepo repo("kelvon-readme");
    for (const std::vector<Step>& steps : example.before_block) {
      ASSERT_TRUE(seek_console([](const FencedBlock&) { return true; }))
          << "the example has fewer console blocks than its fixture";
      for (const Step& step : steps) {
        switch (step.kind) {
          case Step::Kind::Write:
            repo.write(step.path, step.content);
            break;
          case Step::Kind::Remove:
            repo.remove(step.path);
            break;
          case Step::Kind::Commit:
            repo.commit("readme example");
            break;
          case Step::Kind::ReadmeToml:
            ASSERT_NE(toml, nullptr) << "no toml block above the console block";
            repo.write("pyproject.toml", toml->body);
            break;
        }
      }
      expect_console_block(repo, blocks[at].body, blocks[at].heading);
      checked[at] = true;
      ++at;
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(blocks[i].info != "console" || checked[i])
        << "console block under " << blocks[i].heading << " has no fixture here:\n"
        << blocks[i].body;
  }
}

// The checkouts of "`--git-diff` in a shallow clone": the README's
// remedies are taken from its text, each the command in backticks at the
// start of an item of the list under this sentence.
constexpr std::string_view SHALLOW_REMEDIES_LEAD =
    "Each of these commands, run in either checkout, fetches what `--git-diff origin/main` needs:";
constexpr std::string_view NO_BASE_ERROR =
    "error: Git base `origin/main` does not resolve to a commit: ";
constexpr std::string_view NO_MERGE_BASE_ERROR =
    "error: Git failed while finding the merge base: Git exited with status 1";
constexpr std::string_view ANSWERS = "";

// `text` between two `fence`s, as the README quotes code. (Built by append:
// g++ 12 warns falsely on "`" + std::string.)
std::string quoted(std::string_view text, std::string_view fence) {
  std::string out(fence);
  out.append(text).append(fence);
  return out;
}

std::vector<std::string> shallow_clone_remedies(std::string_view readme) {
  std::vector<std::string> commands;
  const size_t lead = readme.find(SHALLOW_REMEDIES_LEAD);
  if (lead == std::string_view::npos) return commands;
  bool in_list = false;
  for (const std::string& line : lines_of(readme.substr(lead + SHALLOW_REMEDIES_LEAD.size()))) {
    if (line.empty()) {
      if (in_list) break;
      continue;
    }
    in_list = true;
    if (!line.starts_with("- `")) continue;  // an item's later lines
    const size_t close = line.find('`', 3);
    if (close != std::string::npos) commands.push_back(line.substr(3, close - 3));
  }
  return commands;
}

// A bare `origin.git` in `tree`: `feature` left `main` three commits ago and
// `main` went on by two, so the merge base is neither tip.
void make_origin(const testing::TempTree& tree) {
  testing::TempGitRepo work("kelvon-origin");
  for (const auto& [path, content] : SESSION_FILES) work.write(path, content);
  work.commit("base");
  work.git({"checkout", "-q", "-b", "feature"});
  for (int rate = 4; rate <= 6; ++rate) {
    work.write("pricing.py", "RATE = " + std::to_string(rate) + "\n");
    work.commit("feature");
  }
  work.git({"checkout", "-q", "main"});
  for (int cost = 1; cost <= 2; ++cost) {
    work.write("shipping.py", "COST = " + std::to_string(cost) + "\n");
    work.commit("main");
  }
  testing::TempGitRepo::git_in(tree.root(),
                               {"clone", "-q", "--bare", work.root().string(), "origin.git"});
}

// The checkouts of `feature` that the README tells apart. Whether a later
// fetch brings `main` hangs on the remote's refspec, and whether
// `--unshallow` is accepted on the clone being shallow at all.
struct Checkout {
  std::string_view readme;  // the command the README names it by
  std::string_view depth;
  bool ci;  // the CI steps: `git init`, the remote, one fetch, a checkout
};
constexpr Checkout SINGLE_BRANCH{"git clone --depth 1 --branch feature URL", "1", false};
constexpr Checkout CI{"git fetch --depth=1 origin +SHA:refs/remotes/origin/feature", "1", true};
constexpr Checkout COMPLETE{"git clone --depth 20 --branch feature URL", "20", false};

// Through file:// because a local path would ignore the depth.
std::filesystem::path check_out_feature(const testing::TempTree& tree, const Checkout& checkout,
                                        const std::string& name) {
  using testing::TempGitRepo;
  const std::string url = "file://" + tree.path("origin.git").string();
  const std::string depth(checkout.depth);
  const std::filesystem::path clone = tree.path(name);
  if (!checkout.ci) {
    TempGitRepo::git_in(tree.root(),
                        {"clone", "-q", "--depth", depth, "--branch", "feature", url, name});
    return clone;
  }
  std::string sha = TempGitRepo::git_in(tree.path("origin.git"), {"rev-parse", "feature"});
  while (!sha.empty() && sha.back() == '\n') sha.pop_back();
  TempGitRepo::git_in(tree.root(), {"init", "-q", name});
  TempGitRepo::git_in(clone, {"remote", "add", "origin", url});
  TempGitRepo::git_in(clone, {"fetch", "-q", "--depth=" + depth, "origin",
                              "+" + sha + ":refs/remotes/origin/feature"});
  TempGitRepo::git_in(clone, {"checkout", "-q", "-B", "feature", "refs/remotes/origin/feature"});
  return clone;
}

git::ChildOutput run_shell_in(const std::filesystem::path& folder, const std::string& command) {
  // The folder goes in as an argument, so no quoting of it can go wrong.
  auto done = git::run_child_process(
      "sh", {"-c", "cd \"$1\" || exit 1; " + command, "sh", folder.string()});
  if (!done.has_value()) {
    ADD_FAILURE() << "sh could not start";
    return {};
  }
  return *done;
}

// `error` empty: the command answers, from the merge base, so `main`'s own
// commits are not among the changes.
void expect_git_diff(const std::filesystem::path& clone, std::string_view error) {
  if (error.empty()) {
    const testing::Finished run =
        run_kelvon({"impact", "--git-diff", "origin/main", "--json"}, {.cwd = clone});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"changed\": [\n    \"pricing.py\"\n  ],"), std::string::npos)
        << run.out;
    return;
  }
  const testing::Finished run = run_kelvon({"impact", "--git-diff", "origin/main"}, {.cwd = clone});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_TRUE(run.err.starts_with(error)) << run.err;
}

TEST(ReadmeTest, ShallowCloneRemediesLetGitDiffAnswer) {
  const std::string readme = read_readme();
  const std::vector<std::string> remedies = shallow_clone_remedies(readme);
  ASSERT_FALSE(remedies.empty()) << "README lists no command under: " << SHALLOW_REMEDIES_LEAD;
  ASSERT_NE(readme.find(quoted(std::string(NO_BASE_ERROR) + "...", "``")), std::string::npos);
  ASSERT_NE(readme.find(quoted(NO_MERGE_BASE_ERROR, "``")), std::string::npos);
  testing::TempTree tree("kelvon-shallow");
  make_origin(tree);
  int n = 0;
  for (const Checkout& checkout : {SINGLE_BRANCH, CI}) {
    for (const std::string& remedy : remedies) {
      SCOPED_TRACE(std::string(checkout.readme) + ", then " + remedy);
      const std::filesystem::path clone =
          check_out_feature(tree, checkout, "clone-" + std::to_string(n++));
      expect_git_diff(clone, NO_BASE_ERROR);
      const git::ChildOutput fetched = run_shell_in(clone, remedy);
      EXPECT_TRUE(fetched.succeeded()) << fetched.standard_error;
      expect_git_diff(clone, ANSWERS);
    }
  }
}

TEST(ReadmeTest, ShallowCloneFetchesTheReadmeRejectsLeaveTheirError) {
  struct Case {
    Checkout checkout;
    std::string_view fetch;
    std::string_view fetch_error;  // empty: the fetch succeeds
    std::string_view error;
  };
  constexpr std::string_view UNSHALLOW_MAIN =
      "git fetch --unshallow origin +refs/heads/main:refs/remotes/origin/main";
  constexpr std::string_view DEEPEN_MAIN =
      "git fetch --deepen=50 origin +refs/heads/main:refs/remotes/origin/main";
  constexpr std::string_view DEPTH_MAIN =
      "git fetch --depth=50 origin main:refs/remotes/origin/main";
  const Case cases[] = {
      {SINGLE_BRANCH, "git fetch --unshallow", "", NO_BASE_ERROR},
      {SINGLE_BRANCH, "git fetch --deepen=50 origin main feature", "", NO_BASE_ERROR},
      {SINGLE_BRANCH, DEPTH_MAIN, "", NO_MERGE_BASE_ERROR},
      // The default refspec brings `main` along.
      {CI, "git fetch --unshallow", "", ANSWERS},
      {CI, "git fetch --deepen=50 origin main feature", "", ANSWERS},
      {CI, DEPTH_MAIN, "", NO_MERGE_BASE_ERROR},
      // The whole short history came with the clone, so it is not shallow.
      {COMPLETE, UNSHALLOW_MAIN, "fatal: --unshallow on a complete repository does not make sense",
       NO_BASE_ERROR},
      {COMPLETE, DEEPEN_MAIN, "", ANSWERS},
  };
  const std::string readme = read_readme();
  for (const Checkout& checkout : {SINGLE_BRANCH, CI, COMPLETE}) {
    EXPECT_NE(readme.find(quoted(checkout.readme, "`")), std::string::npos)
        << "README no longer names " << checkout.readme;
  }
  testing::TempTree tree("kelvon-shallow");
  make_origin(tree);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.checkout.readme) + ", then " + std::string(c.fetch));
    EXPECT_NE(readme.find(quoted(c.fetch, "`")), std::string::npos) << "README no longer names it";
    const std::filesystem::path clone =
        check_out_feature(tree, c.checkout, "clone-" + std::to_string(n++));
    const git::ChildOutput fetched = run_shell_in(clone, std::string(c.fetch));
    if (c.fetch_error.empty()) {
      EXPECT_TRUE(fetched.succeeded()) << fetched.standard_error;
    } else {
      EXPECT_FALSE(fetched.succeeded());
      EXPECT_NE(fetched.standard_error.find(c.fetch_error), std::string::npos)
          << fetched.standard_error;
      EXPECT_NE(readme.find(quoted(c.fetch_error, "``")), std::string::npos);
    }
    expect_git_diff(clone, c.error);
  }
}

}  // namespace
}  // namespace kelvon
