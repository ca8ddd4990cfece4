// The answers of a small history are the same on the store, on the
// in-memory state and on a store held by another open, for every base; the
// large runs are tests/bench/equal_answers.py.
#include "testing/equal_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/git_workspace.h"
#include "python/core_error.h"
#include "testing/git_repo.h"

// Every open here is at the Default location: ctest points XDG_CACHE_HOME
// into the build folder.
namespace kelvon::analysis {
namespace {

using testing::TempGitRepo;

struct Tally {
  int bases = 0;
  int configuration_changed = 0;
  int with_removed_paths = 0;
  int with_affected = 0;
  int why_found = 0;
  int why_failed = 0;
};

void check_bases(const TempGitRepo& repo, const std::vector<std::string>& bases, Tally& tally) {
  for (const std::string& base : bases) {
    SCOPED_TRACE("base " + base);
    auto opened = open_git_workspace(repo.root(), base);
    ASSERT_TRUE(opened) << python::display_core_error(opened.error());
    auto three = testing::answer_three_ways(*opened);
    ASSERT_TRUE(three) << three.error();
    EXPECT_TRUE(three->agree()) << three->difference();

    const testing::Answers& store = three->store;
    ASSERT_TRUE(store.impact) << store.impact.error();
    ASSERT_TRUE(store.inspection) << store.inspection.error();
    ++tally.bases;
    tally.configuration_changed += opened->configuration_changed();
    tally.with_removed_paths += !opened->workspace.removed_paths.empty();
    tally.with_affected += !store.impact->attributions.empty();
    for (const auto& why : store.why) ++(why ? tally.why_found : tally.why_failed);
  }
}

TEST(EqualAnswersTest, StoreMemoryAndHeldStoreAgreeOnEveryBase) {
  TempGitRepo repo;
  repo.write("pyproject.toml",
             "[tool.kelvon]\nsource-roots = [\".\", \"lib\"]\nexclude = [\"bad\"]\n");
  repo.write("bad/broken.py", "def (:\n");
  repo.write("pkg/__init__.py", "");
  repo.write("pkg/core.py", "import os\n");
  repo.write("pkg/util.py", "from pkg import core\n");
  repo.write("pkg/api.py", "from . import util\nimport pkg.core\n");
  repo.write("pkg/gone.py", "VALUE = 1\n");
  repo.write("app.py", "import pkg.api\nimport pkg.gone\n");
  repo.write("cyc_a.py", "import cyc_b\n");
  repo.write("cyc_b.py", "import cyc_a\nimport pkg.util\n");
  repo.write("tests/test_api.py", "import pkg.api\n");
  repo.write("tests/test_cycle.py", "import cyc_a\nfrom ..pkg import nothing\n");
  // Names whose byte order differs from their order by components.
  repo.write("pkg/util-extra.py", "import pkg.util\n");
  repo.write(
      "pkg/\xc3\xb1"
      "and\xc3\xba.py",
      "import pkg.core\nfrom pkg import api\n");
  repo.write("lib/legacy.py", "VALUE = 1\n");
  repo.write("tools.py", "import legacy\nimport pkg.util\n");
  repo.commit("c0");
  const std::string root_commit = repo.head();
  repo.write("pkg/util.py", "from pkg import core\nimport pkg.gone\n");
  repo.write("pkg/extra.py", "from .util import *\n");
  repo.commit("c1");
  repo.remove("pkg/gone.py");
  repo.commit("c2");

  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("side.py", "import app\n");
  repo.write("pkg/core.py", "import os\nimport cyc_b\n");
  repo.commit("s1");
  const std::string side_first = repo.head();
  repo.remove("cyc_b.py");
  repo.commit("s2");

  repo.git({"checkout", "-q", "-b", "conf", "main"});
  repo.write("pyproject.toml",
             "[tool.kelvon]\nsource-roots = [\".\", \"lib\"]\n"
             "exclude = [\"bad\", \"tests/test_cycle.py\"]\n");
  repo.commit("k1");
  const std::string conf_first = repo.head();
  repo.write("app.py", "import pkg.api\nimport cyc_a\n");
  repo.commit("k2");

  repo.git({"checkout", "-q", "main"});
  repo.git({"mv", "pkg/core.py", "pkg/kernel.py"});
  repo.commit("c3");
  repo.write("tests/test_api.py", "import pkg.api\nimport pkg.extra\n");
  repo.commit("c4");

  // Staged, unstaged, untracked, deleted and renamed changes.
  repo.write("pkg/api.py", "from . import util\nimport pkg.kernel\n");
  repo.git({"add", "pkg/api.py"});
  repo.write("cyc_a.py", "import cyc_b\nimport pkg\n");
  repo.write("new_mod.py", "import pkg.util\n");
  repo.git({"rm", "-q", "pkg/extra.py"});
  repo.remove("tests/test_cycle.py");
  repo.git({"mv", "app.py", "app_main.py"});

  Tally tally;
  check_bases(
      repo,
      {"HEAD", "HEAD~1", "HEAD~2", "HEAD~3", root_commit, "side", side_first, "conf", conf_first},
      tally);

  // On conf, bases from before k1 see the configuration change.
  repo.git({"reset", "-q", "--hard"});
  repo.git({"clean", "-q", "-fd"});
  repo.git({"checkout", "-q", "conf"});
  repo.remove("cyc_a.py");
  check_bases(repo, {"HEAD", "HEAD~1", "HEAD~2", "main", "side"}, tally);

  // The configured root lib is gone from the working tree: only the removed
  // paths let it pass, in the store's open and in every in-memory one.
  repo.git({"reset", "-q", "--hard"});
  repo.git({"checkout", "-q", "main"});
  repo.remove("lib");
  check_bases(repo, {"HEAD", "HEAD~2", "side"}, tally);

  EXPECT_EQ(tally.bases, 17);
  EXPECT_EQ(tally.configuration_changed, 3);
  EXPECT_EQ(tally.with_removed_paths, 14);
  EXPECT_EQ(tally.with_affected, 14);
  EXPECT_GT(tally.why_found, 0);
  EXPECT_GT(tally.why_failed, 0);
}

}  // namespace
}  // namespace kelvon::analysis
