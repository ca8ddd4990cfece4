// The Python 3 parser: the whole current grammar (3.14), checked the way
// CPython's parser checks it, with only the statement tree of imports kept.
#pragma once

#include <expected>
#include <string_view>

#include "python/syntax/syntax_tree.h"

namespace kelvon::python::syntax {

// Parses `source` (UTF-8, possibly starting with a byte-order mark) as a
// module. Returns its statement tree, or the first syntax error.
std::expected<Module, SyntaxError> parse_module(std::string_view source);

}  // namespace kelvon::python::syntax
