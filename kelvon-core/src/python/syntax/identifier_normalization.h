// CPython reads every identifier that holds a non-ASCII character as its
// NFKC normal form (`ﬁle` is `file`), so the names we keep must be too.
#pragma once

#include <string>
#include <string_view>

namespace kelvon::python::syntax {

// The NFKC form of `text`, valid UTF-8 such as an identifier token; ASCII
// text comes back unchanged.
std::string normalize_identifier(std::string_view text);

}  // namespace kelvon::python::syntax
