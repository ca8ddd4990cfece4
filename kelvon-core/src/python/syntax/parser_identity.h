// The identity of the import parser, kept in the index metadata: a stored
// index is rebuilt whenever the parser's output for the same source may
// differ, so any change to what the parser extracts bumps its version, the
// number after "parser-". The suffix names the form of the import records
// and changes only with them.
#pragma once

#include <string_view>

namespace kelvon::python::syntax {

inline constexpr std::string_view PARSER_IDENTITY = "kelvon-python-parser-5-static-imports-v2";
static_assert(PARSER_IDENTITY.ends_with("-static-imports-v2"));

}  // namespace kelvon::python::syntax
