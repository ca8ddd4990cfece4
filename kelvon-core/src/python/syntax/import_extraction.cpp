#include "python/syntax/import_extraction.h"

#include <utility>

#include "python/syntax/line_index.h"
#include "python/syntax/parser.h"
#include "python/text_format.h"

namespace kelvon::python::syntax {
namespace {

// Calls `visit` with every statement under `top`, in source order. An
// explicit stack keeps any file, however deeply nested, from exhausting ours.
template <typename Visit>
void walk_statements(const StatementBody& top, Visit&& visit) {
  struct Frame {
    const StatementBody* body;
    size_t next;
  };
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.body->size()) {
      stack.pop_back();
      continue;
    }
    const Statement& statement = (*frame.body)[frame.next++];
    visit(statement);
    // Pushed in reverse so that the first body is walked first.
    for (auto it = statement.bodies.rbegin(); it != statement.bodies.rend(); ++it) {
      stack.push_back({&*it, 0});
    }
  }
}

bool is_import(const Statement& statement) {
  return statement.kind == Statement::Kind::Import ||
         statement.kind == Statement::Kind::ImportFrom;
}

// The imports of a parsed module; counted first, so that the list is
// allocated once at its size.
std::vector<LocatedImport> collect_imports(std::string_view source, const StatementBody& top) {
  size_t count = 0;
  walk_statements(top, [&](const Statement& statement) {
    if (is_import(statement)) count += statement.aliases.size();
  });
  std::vector<LocatedImport> imports;
  imports.reserve(count);
  LineIndex lines(source);
  walk_statements(top, [&](const Statement& statement) {
    if (!is_import(statement)) return;
    const bool plain = statement.kind == Statement::Kind::Import;
    for (const ImportAlias& alias : statement.aliases) {
      StaticImport import =
          plain ? StaticImport{StaticImport::Import{alias.name}}
                : StaticImport{StaticImport::From{alias.name, statement.module, statement.level}};
      imports.push_back(LocatedImport{std::move(import), lines.location(alias.offset)});
    }
  });
  return imports;
}

}  // namespace

std::expected<std::vector<LocatedImport>, ImportParseError> extract_static_imports(
    std::string_view source, const std::filesystem::path& path) {
  auto module = parse_module(source);
  if (!module) {
    return std::unexpected(
        ImportParseError{path, format_text("{} at byte range {}..{}", module.error().message,
                                           module.error().start, module.error().end)});
  }
  return collect_imports(source, module->body);
}

std::string format_static_import(const StaticImport& import) {
  if (const auto* plain = std::get_if<StaticImport::Import>(&import.value)) {
    return "import " + plain->module;
  }
  const auto& from = std::get<StaticImport::From>(import.value);
  std::string text = "from ";
  text.append(from.level, '.');
  if (from.module) text += *from.module;
  text += " import ";
  text += from.name;
  return text;
}

}  // namespace kelvon::python::syntax
