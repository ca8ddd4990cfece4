// The statement tree the parser materialises: only what import extraction
// needs. Expressions are parsed and checked but never kept, and simple
// statements other than imports leave no node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvon::python::syntax {

struct ImportAlias {
  // The imported dotted name with its dots and no white space ("a.b.c",
  // or "*" for a star import).
  std::string name;
  // Byte offset into the source where the alias starts.
  uint32_t offset = 0;
};

struct Statement;
using StatementBody = std::vector<Statement>;

struct Statement {
  enum class Kind : uint8_t {
    Import,      // import a.b as c, d
    ImportFrom,  // from ..pkg import x, y
    FunctionDef,
    ClassDef,
    If,
    For,
    While,
    With,
    Try,
    Match,
  };
  Kind kind = Kind::Import;
  // Import and ImportFrom: the aliases in source order.
  std::vector<ImportAlias> aliases;
  // ImportFrom: the module after the dots, when present, and the dots.
  std::optional<std::string> module;
  uint32_t level = 0;
  // Compound statements: every nested body in source order (an if's body,
  // then each elif and else body; a try's body, each handler, else,
  // finally; each case of a match; ...). A parser may leave out a compound
  // statement, or a body, that holds no import at any depth.
  std::vector<StatementBody> bodies;
};

struct Module {
  StatementBody body;
};

struct SyntaxError {
  std::string message;  // short, e.g. "invalid syntax", "unexpected indent"
  uint32_t start = 0;   // byte range into the source
  uint32_t end = 0;
};

}  // namespace kelvon::python::syntax
