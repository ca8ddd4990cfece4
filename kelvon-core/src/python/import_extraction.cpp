/*
 * Parses a Python source, then walks the parsed statement tree and records each imported name with
 * its line and column. The parser keeps only statements that hold an import, so the walk touches
 * little besides imports. ImportCollector builds a LineIndex over the same source, so the source
 * must outlive the collector. visit must run before take, which moves the collected list out. A
 * parse failure becomes an ImportParseError holding the path and the parser's message with its
 * byte range.
 */
#include "python/import_extraction.h"

#include <utility>

#include "python/line_index.h"
#include "python/parser.h"
#include "python/text_format.h"

namespace kelvon::python {
namespace {

class ImportCollector {
 public:
  explicit ImportCollector(std::string_view source) : lines_(source) {}

  // Walks with an explicit stack so that no file, however deeply nested,
  // can exhaust ours.
  void visit(const StatementBody& top) {
    struct Frame {
      const StatementBody* body;
      size_t next;
    };
    // Each frame is a body and the index of its next statement; the file's top body starts the
    // stack.
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
      // This reference into the stack is read and advanced before anything is pushed, since a push
      // can reallocate and leave it dangling; each turn fetches back() afresh.
      Frame& frame = stack.back();
      if (frame.next == frame.body->size()) {
        stack.pop_back();
        continue;
      }
      const Statement& statement = (*frame.body)[frame.next++];
      collect(statement);
      // Pushed in reverse so that the first body is walked first.
      for (auto it = statement.bodies.rbegin(); it != statement.bodies.rend(); ++it) {
        stack.push_back({&*it, 0});
      }
    }
  }

  // Moves the list out, leaving the collector's list moved-from; meant to be called once after
  // visit.
  std::vector<LocatedImport> take() { return std::move(imports_); }

 private:
  void collect(const Statement& statement) {
    if (statement.kind == Statement::Kind::Import) {
      // One entry per alias, each located at the alias's own offset, so `import a, b` gives two
      // entries.
      for (const ImportAlias& alias : statement.aliases) {
        append(StaticImport{StaticImport::Import{alias.name}}, alias.offset);
      }
    } else if (statement.kind == Statement::Kind::ImportFrom) {
      for (const ImportAlias& alias : statement.aliases) {
        // The module is absent for `from . import x`; level counts the leading dots.
        append(StaticImport{StaticImport::From{alias.name, statement.module, statement.level}},
               alias.offset);
      }
    }
  }

  void append(StaticImport import, uint32_t offset) {
    imports_.push_back(LocatedImport{std::move(import), lines_.location(offset)});
  }

  LineIndex lines_;
  std::vector<LocatedImport> imports_;
};

}  // namespace

std::expected<std::vector<LocatedImport>, ImportParseError> extract_static_imports(
    std::string_view source, const std::filesystem::path& path) {
  auto module = parse_module(source);
  if (!module) {
    return std::unexpected(
        ImportParseError{path, format_text("{} at byte range {}..{}", module.error().message,
                                           module.error().start, module.error().end)});
  }
  ImportCollector collector(source);
  collector.visit(module->body);
  return collector.take();
}

std::string format_static_import(const StaticImport& import) {
  if (const auto* plain = std::get_if<StaticImport::Import>(&import.value)) {
    return "import " + plain->module;
  }
  const auto& from = std::get<StaticImport::From>(import.value);
  std::string text = "from ";
  // Level 2, module "a", name "b" gives "from ..a import b".
  text.append(from.level, '.');
  if (from.module) text += *from.module;
  text += " import ";
  text += from.name;
  return text;
}

}  // namespace kelvon::python
