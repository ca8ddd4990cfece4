// Text from the repository (paths, module names, import statements) as a
// terminal may be shown it. A file name can hold control characters, and
// an escape sequence written raw would recolour or rewrite the user's
// screen, so the human reports and the error line pass every such text
// through here. The JSON documents escape on their own and never do.
#pragma once

#include <string>
#include <string_view>

namespace kelvon::cli {

// Appends `text` to `out` with every C0 control (U+0000-U+001F), DEL and
// C1 control (U+0080-U+009F) written as "\x" and two lowercase hex digits
// of its code point. A byte sequence that is not valid UTF-8 becomes one
// U+FFFD per maximal invalid subpart, as in every other path text of the
// program, so no raw 0x80-0x9F byte reaches the terminal either. All other
// text is copied unchanged.
void append_terminal_text(std::string& out, std::string_view text);

// `text` after append_terminal_text.
std::string terminal_text(std::string_view text);

}  // namespace kelvon::cli
