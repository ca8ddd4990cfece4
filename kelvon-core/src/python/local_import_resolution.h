// The outcome of resolving one static import against the repository.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvon::python {

enum class ResolutionFailure {
  // A relative import climbs above the top of the importer's module path.
  // Stored as "relative_beyond_top_level".
  RelativeBeyondTopLevel,
};

struct LocalImportResolution {
  // Both sorted by bytes, without repeats; both empty when `failure` is set.
  std::vector<std::string> candidate_modules;
  std::vector<std::string> resolved_modules;
  std::optional<ResolutionFailure> failure;

  friend bool operator==(const LocalImportResolution&, const LocalImportResolution&) = default;
};

}  // namespace kelvon::python
