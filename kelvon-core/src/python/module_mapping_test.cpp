/*
 * Table-driven tests of module_for_python_path, is_test flags and deepest_source_root. Each case
 * gives source roots, test roots, a path and either the expected module with its flags or the
 * expected displayed error. Each test checks only the fields it is about and leaves the others at
 * their defaults.
 */
#include "python/module_mapping.h"

#include <gtest/gtest.h>

namespace kelvon::python {
namespace {

using Paths = std::vector<std::filesystem::path>;

struct MappingCase {
  Paths source_roots;
  Paths test_roots;
  std::string path;
  // Either the module with its flags, or the error message.
  std::string module;
  bool is_package;
  bool is_test;
  std::string error;
};

// Both orders of {"src", "src/lib"} give "x", so depth, not list order, picks the root.
// "src/a.b.py" keeps "a.b" whole because only the last dot is cut. Doubled slashes and an inner
// "." are expected to map as if absent.
TEST(ModuleMapping, MapsPathsFromTheirDeepestRoot) {
  const std::vector<MappingCase> cases = {
      {{"src"}, {}, "src/pkg/mod.py", "pkg.mod", false, false, ""},
      {{"src"}, {}, "setup.py", "setup", false, false, ""},
      {{"src"}, {}, "src/pkg/__init__.py", "pkg", true, false, ""},
      {{""}, {}, "pkg/__init__.py", "pkg", true, false, ""},
      {{""}, {}, "a/b/c.py", "a.b.c", false, false, ""},
      {{"src", "src/lib"}, {}, "src/lib/x.py", "x", false, false, ""},
      {{"src/lib", "src"}, {}, "src/lib/x.py", "x", false, false, ""},
      {{"src"}, {}, "src/lib/x.py", "lib.x", false, false, ""},
      // A root only counts when it is a whole leading component.
      {{"src"}, {}, "srcs/x.py", "srcs.x", false, false, ""},
      {{""}, {}, "my-mod.py", "my-mod", false, false, ""},
      {{"src"}, {}, "src/a.b.py", "a.b", false, false, ""},
      {{""}, {}, "pkg//mod.py", "pkg.mod", false, false, ""},
      {{""}, {}, "pkg/./mod.py", "pkg.mod", false, false, ""},
      // Bytes that are not UTF-8 inside the stripped root do not matter.
      {{"\xff"}, {}, "\xff/m.py", "m", false, false, ""},
  };
  for (const MappingCase& c : cases) {
    const RepositoryRoots roots{c.source_roots, c.test_roots};
    const auto mapping = module_for_python_path(roots, c.path);
    // Stops at the first case that fails to map and prints its error.
    ASSERT_TRUE(mapping.has_value())
        << c.path << ": " << display_module_path_error(mapping.error());
    EXPECT_EQ(mapping->module, c.module) << c.path;
    EXPECT_EQ(mapping->is_package, c.is_package) << c.path;
    // The mapping must hand back the given path unchanged.
    EXPECT_EQ(mapping->path, std::filesystem::path(c.path));
  }
}

// Each case must fail with exactly this message. "x.PY" fails because the extension check is
// case-sensitive. "pkg/.py" fails because a name that is only ".py" has no extension.
// "./pkg/mod.py" fails because its leading "." keeps root "pkg" from matching and is then left as
// a part.
TEST(ModuleMapping, RejectsPathsThatNameNoModule) {
  const std::vector<MappingCase> cases = {
      {{"src"},
       {},
       "src/__init__.py",
       "",
       false,
       false,
       "Python path `src/__init__.py` does not identify an importable module"},
      {{""},
       {},
       "__init__.py",
       "",
       false,
       false,
       "Python path `__init__.py` does not identify an importable module"},
      {{""}, {}, "x.PY", "", false, false, "Python path `x.PY` must end in `.py`"},
      {{""}, {}, "x.pyi", "", false, false, "Python path `x.pyi` must end in `.py`"},
      {{""}, {}, "pkg/.py", "", false, false, "Python path `pkg/.py` must end in `.py`"},
      {{""}, {}, "pkg", "", false, false, "Python path `pkg` must end in `.py`"},
      {{""},
       {},
       "/abs/x.py",
       "",
       false,
       false,
       "Python path `/abs/x.py` must be relative to the repository root"},
      {{"pkg"},
       {},
       "./pkg/mod.py",
       "",
       false,
       false,
       "Python path `./pkg/mod.py` must be relative to the repository root"},
      {{""},
       {},
       "pkg/../x.py",
       "",
       false,
       false,
       "Python path `pkg/../x.py` must be relative to the repository root"},
      {{""},
       {},
       "pkg/..py",
       "",
       false,
       false,
       "Python path `pkg/..py` does not identify an importable module"},
      {{""},
       {},
       "caf\xe9/mod.py",
       "",
       false,
       false,
       "Python path `caf\xef\xbf\xbd/mod.py` contains non-Unicode module component "
       "`\"caf\\xE9\"`"},
      {{""},
       {},
       "pkg/test_\xff.py",
       "",
       false,
       false,
       "Python path `pkg/test_\xef\xbf\xbd.py` contains non-Unicode module component "
       "`\"test_\\xFF\"`"},
  };
  for (const MappingCase& c : cases) {
    const RepositoryRoots roots{c.source_roots, c.test_roots};
    const auto mapping = module_for_python_path(roots, c.path);
    // The streamed module is shown only when the assertion fails, that is, when a mapping was
    // produced.
    ASSERT_FALSE(mapping.has_value()) << c.path << " mapped to " << mapping->module;
    EXPECT_EQ(display_module_path_error(mapping.error()), c.error);
  }
}

// The error must keep the component's raw bytes, not the form used for display.
TEST(ModuleMapping, NonUnicodeComponentKeepsTheRawBytes) {
  const auto mapping = module_for_python_path(RepositoryRoots{{""}, {}}, "ok/b\xe9t/x.py");
  ASSERT_FALSE(mapping.has_value());
  const auto* error = std::get_if<ModulePathError::NonUnicodeComponent>(&mapping.error().value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->component, "b\xe9t");
}

// "test.py" has a four-byte stem and is no test, while "test_.py" is one. "tests_extra" does not
// lie under "tests", since roots match whole components. A test root of "" flags every path.
TEST(ModuleMapping, TestFlagByNameOrByTestRoot) {
  const std::vector<MappingCase> cases = {
      {{""}, {}, "tests/test_api.py", "", false, true, ""},
      {{""}, {}, "tests/api_cases.py", "", false, false, ""},
      {{""}, {"tests"}, "tests/api_cases.py", "", false, true, ""},
      {{""}, {"tests"}, "tests_extra/api_cases.py", "", false, false, ""},
      {{""}, {}, "test.py", "", false, false, ""},
      {{""}, {}, "test_.py", "", false, true, ""},
      {{""}, {}, "_test.py", "", false, true, ""},
      {{""}, {}, "api_test.py", "", false, true, ""},
      {{""}, {}, "testing.py", "", false, false, ""},
      // Only the file's own name counts, not its directories.
      {{""}, {}, "test_dir/mod.py", "", false, false, ""},
      // The test root applies to the whole path, not the part under the source root.
      {{"src"}, {"src/tests"}, "src/tests/cases.py", "", false, true, ""},
      {{""}, {""}, "pkg/mod.py", "", false, true, ""},
  };
  for (const MappingCase& c : cases) {
    const RepositoryRoots roots{c.source_roots, c.test_roots};
    const auto mapping = module_for_python_path(roots, c.path);
    ASSERT_TRUE(mapping.has_value()) << c.path;
    EXPECT_EQ(mapping->is_test, c.is_test) << c.path;
  }
}

// "top.py" and an empty root list both give the empty path, because "" never matches. "a/b" and
// "a//b" are expected to have equal depth, so the later one is returned.
TEST(ModuleMapping, DeepestSourceRootPrefersDepthThenTheLaterRoot) {
  const Paths roots = {"src", "src/lib", "", "other"};
  EXPECT_EQ(deepest_source_root(roots, "src/lib/x.py"), "src/lib");
  EXPECT_EQ(deepest_source_root(roots, "src/x.py"), "src");
  EXPECT_EQ(deepest_source_root(roots, "top.py"), "");
  EXPECT_EQ(deepest_source_root({}, "src/x.py"), "");
  // Equal roots can only come from a caller that built the list by hand;
  // the later one is the one returned.
  const Paths same = {"a/b", "a//b"};
  EXPECT_EQ(deepest_source_root(same, "a/b/x.py").native(), "a//b");
}

}  // namespace
}  // namespace kelvon::python
