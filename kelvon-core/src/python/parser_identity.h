// The identity of the import parser, kept in the index metadata: a stored
// index is rebuilt whenever the parser's output for the same source may
// differ, so any change to what the parser extracts bumps it.
#pragma once

#include <string_view>

namespace kelvon::python {

inline constexpr std::string_view PARSER_IDENTITY = "kelvon-python-parser-3-static-imports-v3";

}  // namespace kelvon::python
