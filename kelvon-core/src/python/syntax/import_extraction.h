// The static imports of one Python file: every name that an import or
// from statement brings in, at any depth, with where the name stands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "python/import_parse_error.h"
#include "python/static_import.h"

namespace kelvon::python::syntax {

// Parses `source` (UTF-8) and returns one record per imported name, in
// source order. Fails with the parser's first syntax error and its byte
// range; `path` only names the file in that error.
std::expected<std::vector<LocatedImport>, ImportParseError> extract_static_imports(
    std::string_view source, const std::filesystem::path& path);

// "import a.b", "from ..pkg import x", "from . import y", "from os import *".
std::string format_static_import(const StaticImport& import);

}  // namespace kelvon::python::syntax
