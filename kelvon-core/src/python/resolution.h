// Which of the repository's own modules a static import may load. The scan,
// the refresh and the Git overlay share this one implementation and differ
// only in the module-known test they pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "python/local_import_resolution.h"
#include "python/module_mapping.h"
#include "python/static_import.h"

namespace kelvon::python {

// A non-owning reference to the caller's test of whether a dotted module
// exists in the repository. It is asked once per prefix on the scan's hot
// path, so it costs one indirect call and no allocation. The referenced
// callable must outlive the reference (a lambda passed straight to
// resolve_static_import does). The test must not fail: callers map their
// own failures to false.
class ModuleKnownTest {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, ModuleKnownTest> &&
           std::is_invocable_r_v<bool, F&, std::string_view>)
      ModuleKnownTest(F&& test)  // NOLINT: implicit, so a lambda passes as is
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(test)))),
        call_([](void* object, std::string_view module) -> bool {
          return (*static_cast<std::remove_reference_t<F>*>(object))(module);
        }) {}

  bool operator()(std::string_view module) const { return call_(object_, module); }

 private:
  void* object_;
  bool (*call_)(void*, std::string_view);
};

// The absolute dotted base of an import: the module text for level 0 (""
// when absent); otherwise the importer's package less level-1 parts, then
// the module text. None when the level climbs above the top.
std::optional<std::string> relative_import_base(const ModuleMapping& importer,
                                                const std::optional<std::string>& module,
                                                uint32_t level);

// Every dotted prefix of the imported module (and, for a from-import of a
// name other than "*", of base.name) becomes a candidate; those the test
// accepts are resolved. Never fails: a relative import beyond the top
// gives empty lists with RelativeBeyondTopLevel.
LocalImportResolution resolve_static_import(const ModuleMapping& importer,
                                            const StaticImport& import,
                                            ModuleKnownTest is_known_module);

}  // namespace kelvon::python
