// The failure to compile the configured exclude patterns.
#pragma once

#include <string>

namespace kelvon::python {

struct ExclusionPatternError {
  // The normalised pattern that failed, or "<pattern set>" when every
  // pattern compiled but the combined set could not be built.
  std::string pattern;
  // The glob compiler's own error text.
  std::string error;

  friend bool operator==(const ExclusionPatternError&, const ExclusionPatternError&) = default;
};

// "invalid exclusion pattern `{pattern}`: {error}"
std::string display_exclusion_pattern_error(const ExclusionPatternError& error);

}  // namespace kelvon::python
