// One imported name of a Python file, and where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelvon::python {

struct StaticImport {
  // import a.b.c: the dotted module name exactly as the parser gives it.
  struct Import {
    std::string module;
    friend bool operator==(const Import&, const Import&) = default;
  };
  // from ..pkg import name: the imported name ("*" for a star import), the
  // module after the dots (absent in "from . import x"), and the dots.
  struct From {
    std::string name;
    std::optional<std::string> module;
    uint32_t level = 0;
    friend bool operator==(const From&, const From&) = default;
  };

  std::variant<Import, From> value;

  friend bool operator==(const StaticImport&, const StaticImport&) = default;
};

// Line and column of an imported name, both from 1; the column counts
// characters (Unicode scalar values).
struct SourceLocation {
  uint64_t line = 1;
  uint64_t column = 1;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

struct LocatedImport {
  StaticImport import;
  SourceLocation location;
  friend bool operator==(const LocatedImport&, const LocatedImport&) = default;
};

}  // namespace kelvon::python
