// Unicode character names, for the \N{...} escapes of str literals,
// generated from the reference interpreter's Unicode database by
// make_unicode_names.py.
#pragma once

#include <string_view>

namespace kelvon::python::syntax {

// Whether `\N{name}` names one character. Case does not matter, except in
// the CJK UNIFIED IDEOGRAPH-XXXX and HANGUL SYLLABLE families. An unknown
// name is never accepted.
bool is_unicode_character_name(std::string_view name);

}  // namespace kelvon::python::syntax
