// Unicode character classes the tokenizer needs, generated from the
// reference interpreter's Unicode database by make_unicode_identifiers.py.
#pragma once

namespace kelvon::python::syntax {

// Whether `c` may start an identifier (XID_Start, or '_').
bool is_xid_start(char32_t c);

// Whether `c` may continue an identifier (XID_Continue).
bool is_xid_continue(char32_t c);

// Whether `c` is printable, as error messages tell invalid characters apart.
bool is_printable(char32_t c);

}  // namespace kelvon::python::syntax
