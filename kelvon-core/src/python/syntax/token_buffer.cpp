/*
 * Maps an identifier's text to its keyword or soft keyword by switching on the first character and
 * then comparing whole strings, so each name is checked only against the few keywords sharing its
 * initial. Anything unmatched is Plain.
 */
#include "python/syntax/token_buffer.h"

namespace kelvon::python::syntax {

// The text must be non-empty, since s[0] is read with only an upper bound on its length checked.
Kw classify_name(std::string_view s) {
  // Eight is the length of the longest keywords, continue and nonlocal, so any longer name skips
  // the switch.
  if (s.size() > 8) return Kw::Plain;
  switch (s[0]) {
    case 'F':
      if (s == "False") return Kw::False;
      break;
    case 'N':
      if (s == "None") return Kw::None;
      break;
    case 'T':
      if (s == "True") return Kw::True;
      break;
    case '_':
      // Only the lone underscore is the soft keyword; names such as _x or __init__ fall through to
      // Plain.
      if (s.size() == 1) return Kw::Underscore;
      break;
    case 'a':
      if (s == "and") return Kw::And;
      if (s == "as") return Kw::As;
      if (s == "assert") return Kw::Assert;
      if (s == "async") return Kw::Async;
      if (s == "await") return Kw::Await;
      break;
    case 'b':
      if (s == "break") return Kw::Break;
      break;
    case 'c':
      if (s == "class") return Kw::Class;
      if (s == "continue") return Kw::Continue;
      if (s == "case") return Kw::Case;
      break;
    case 'd':
      if (s == "def") return Kw::Def;
      if (s == "del") return Kw::Del;
      break;
    case 'e':
      if (s == "elif") return Kw::Elif;
      if (s == "else") return Kw::Else;
      if (s == "except") return Kw::Except;
      break;
    case 'f':
      if (s == "for") return Kw::For;
      if (s == "from") return Kw::From;
      if (s == "finally") return Kw::Finally;
      break;
    case 'g':
      if (s == "global") return Kw::Global;
      break;
    case 'i':
      if (s == "if") return Kw::If;
      if (s == "in") return Kw::In;
      if (s == "is") return Kw::Is;
      if (s == "import") return Kw::Import;
      break;
    case 'l':
      if (s == "lambda") return Kw::Lambda;
      break;
    case 'm':
      if (s == "match") return Kw::Match;
      break;
    case 'n':
      if (s == "not") return Kw::Not;
      if (s == "nonlocal") return Kw::Nonlocal;
      break;
    case 'o':
      if (s == "or") return Kw::Or;
      break;
    case 'p':
      if (s == "pass") return Kw::Pass;
      break;
    case 'r':
      if (s == "return") return Kw::Return;
      if (s == "raise") return Kw::Raise;
      break;
    case 't':
      if (s == "try") return Kw::Try;
      if (s == "type") return Kw::Type;
      break;
    case 'w':
      if (s == "while") return Kw::While;
      if (s == "with") return Kw::With;
      break;
    case 'y':
      if (s == "yield") return Kw::Yield;
      break;
    default:
      break;
  }
  // Also reached when the initial matches but no full spelling does, e.g. "define" under 'd'.
  return Kw::Plain;
}

}  // namespace kelvon::python::syntax
