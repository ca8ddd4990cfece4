/*
 * Checks resolve_static_import and relative_import_base against tables of cases. Each case gives
 * an importer, an import, the modules the test accepts and the expected lists or base. A last test
 * records every question put to the module-known test, which pins down both how many there are and
 * their order.
 */
#include "python/resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace kelvon::python {
namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

// The two helpers differ only in the third field. For package_named("pkg") the importer's own name
// is the base at one dot; for module_named("pkg.mod") the parent pkg is.
ModuleMapping module_named(std::string module) {
  return ModuleMapping{"", std::move(module), false, false};
}
ModuleMapping package_named(std::string module) {
  return ModuleMapping{"", std::move(module), true, false};
}

StaticImport plain(std::string module) {
  return StaticImport{StaticImport::Import{std::move(module)}};
}
StaticImport from(uint32_t level, std::optional<std::string> module, std::string name) {
  return StaticImport{StaticImport::From{std::move(name), std::move(module), level}};
}

TEST(Resolution, CandidatesAndResolvedModules) {
  struct Case {
    const char* what;
    ModuleMapping importer;
    StaticImport import;
    // std::less<> lets contains take the string_view the test receives without building a string.
    std::set<std::string, std::less<>> known;
    Names candidates;
    Names resolved;
  };
  // "sibling in a module" drops mod from pkg.mod, climbs nothing at one dot and appends x, giving
  // pkg and pkg.x. "top-level star" leaves the empty base, which has no prefixes, so both lists
  // are empty. "empty pieces" reads a..b. as a.b.
  const std::vector<Case> cases = {
      {"every prefix is a candidate",
       module_named("m"),
       plain("a.b.c"),
       {"a", "a.b.c"},
       {"a", "a.b", "a.b.c"},
       {"a", "a.b.c"}},
      {"outside modules stay unresolved", module_named("m"), plain("os"), {}, {"os"}, {}},
      {"a name may be a submodule",
       module_named("m"),
       from(0, "pkg", "make_app"),
       {"pkg"},
       {"pkg", "pkg.make_app"},
       {"pkg"}},
      {"sibling in a module",
       module_named("pkg.mod"),
       from(1, std::nullopt, "x"),
       {"pkg.x"},
       {"pkg", "pkg.x"},
       {"pkg.x"}},
      {"sibling in a package",
       package_named("pkg"),
       from(1, std::nullopt, "x"),
       {},
       {"pkg", "pkg.x"},
       {}},
      {"two dots climb one package",
       module_named("a.b.c"),
       from(2, std::nullopt, "x"),
       {},
       {"a", "a.x"},
       {}},
      {"top-level module, one dot",
       module_named("mod"),
       from(1, std::nullopt, "x"),
       {"x"},
       {"x"},
       {"x"}},
      {"top-level star", module_named("mod"), from(1, std::nullopt, "*"), {}, {}, {}},
      {"star resolves only the base",
       module_named("pkg.mod"),
       from(1, "sub", "*"),
       {},
       {"pkg", "pkg.sub"},
       {}},
      {"package climbs to the root",
       package_named("a.b"),
       from(3, std::nullopt, "x"),
       {},
       {"x"},
       {}},
      {"byte order", module_named("m"), from(0, "Zeta", "alpha"), {}, {"Zeta", "Zeta.alpha"}, {}},
      {"empty pieces are passed over",
       module_named("m"),
       plain("a..b."),
       {"a.b"},
       {"a", "a.b"},
       {"a.b"}},
  };
  for (const Case& c : cases) {
    const LocalImportResolution r = resolve_static_import(
        c.importer, c.import, [&](std::string_view m) { return c.known.contains(m); });
    EXPECT_EQ(r.candidate_modules, c.candidates) << c.what;
    EXPECT_EQ(r.resolved_modules, c.resolved) << c.what;
    // Every case here stays within the top level, so none may report a failure.
    EXPECT_EQ(r.failure, std::nullopt) << c.what;
  }
}

TEST(Resolution, RelativeImportBeyondTopLevelFails) {
  const auto known = [](std::string_view) { return true; };
  // For mod at two dots, dropping mod leaves no parts, yet one more must still be climbed, so
  // there is no base.
  const LocalImportResolution top =
      resolve_static_import(module_named("mod"), from(2, std::nullopt, "x"), known);
  EXPECT_EQ(top, (LocalImportResolution{{}, {}, ResolutionFailure::RelativeBeyondTopLevel}));
  // For a.b at three dots, a is kept and two must be climbed, one more than there are.
  const LocalImportResolution nested =
      resolve_static_import(module_named("a.b"), from(3, "c", "x"), known);
  EXPECT_EQ(nested.failure, ResolutionFailure::RelativeBeyondTopLevel);
}

TEST(Resolution, RelativeImportBase) {
  struct Case {
    ModuleMapping importer;
    std::optional<std::string> module;
    uint32_t level;
    std::optional<std::string> base;
  };
  // Level 0 ignores the importer. For a.b.c, level 3 drops c and then climbs two, so only the
  // module text remains. Level 4 climbs one too many.
  const std::vector<Case> cases = {
      {module_named("a.b"), std::nullopt, 0, ""},
      {module_named("a.b"), "x.y", 0, "x.y"},
      {module_named("a.b.c"), "d", 1, "a.b.d"},
      {module_named("a.b.c"), "d", 3, "d"},
      {module_named("a.b.c"), std::nullopt, 3, ""},
      {module_named("a.b.c"), std::nullopt, 4, std::nullopt},
      {package_named("a.b"), std::nullopt, 1, "a.b"},
      {package_named("a.b"), std::nullopt, 3, ""},
      {package_named("a.b"), std::nullopt, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relative_import_base(c.importer, c.module, c.level), c.base)
        << c.importer.module << " level " << c.level;
  }
}

TEST(Resolution, KnownTestIsAskedOncePerPrefixAdded) {
  std::vector<std::string> asked;
  auto record = [&](std::string_view m) {
    asked.emplace_back(m);
    return false;
  };
  resolve_static_import(module_named("m"), from(0, "a.b", "c"), record);
  // The first a and a.b come from walking the base a.b. The last three come from the first pass
  // over a.b.c; the second pass reuses those answers from its bit mask instead of asking again.
  EXPECT_THAT(asked, ElementsAre("a", "a.b", "a", "a.b", "a.b.c"));
}

}  // namespace
}  // namespace kelvon::python
