"""Disagreements with CPython 3.13.0 that fuzz.py expects, each with its
reason. An entry matches a disagreement of its kind when each of its
patterns is found (re.search) in our message, CPython's message and the
program text respectively; a pattern left out matches anything.

Entries marked open are faults of our parser being mended: drop each one
once its class no longer shows up (fuzz.py's long mode names the entries
that matched nothing). CPython's message for a program depends on what
else it holds (its second pass reports the first rule that explains the
error), so one fault of ours shows up under several messages; the text
patterns say which programs can have the fault at all.
"""

import re

# What may sit between two tokens: whitespace, continuations, comments.
_GAP = r"(?:\s|\\|#[^\r\n]*)*"
# The start of a line, whichever its line end (re's ^ knows only \n).
_LINE = r"(?:\A\ufeff?|[\r\n])"
# A line whose indentation is followed by a backslash continuation.
_INDENT_CONTINUED = _LINE + r"[ \t\f]*\\(?:\r\n|\r|\n)"
# The wildcard going on into a longer pattern (`_.x`, `_(`, `_=`) after a
# line that starts with `case`.
_WILDCARD_BEGINS = r"(?s)" + _LINE + r"[ \t\f]*case\b.*(?<![\w.])_" + _GAP + r"[.(=]"
# A statement that starts with a parenthesised primary followed by an
# attribute or a subscript.
_PARENTHESISED_PRIMARY = r"(?:\A\ufeff?|[\r\n;:])" + _GAP + r"\([^\r\n]*\)" + _GAP + r"[.\[]"

# A decimal literal with leading zeros and another digit, glued to `else`.
_LEADING_ZEROS_ELSE = r"\b0[0-9_]*[1-9][0-9_]*else"

ACCEPTED = "accepted by kelvon only"
REJECTED = "rejected by kelvon only"

# The first entry that matches names a disagreement's class, so entries
# that CPython's message pins down come before those that a text pattern
# picks out.
KNOWN = [
    # CPython 3.13.0 fails on valid syntax with errors other than syntax
    # errors; we keep accepting these programs.
    dict(kind=ACCEPTED, python=r"^ValueError: field 'value' is required for Constant",
         reason="CPython 3.13.0 defect: a debug field inside a nested format spec "
                "(F\"{x:{y:{z=}}}\") builds a tree it then refuses"),
    dict(kind=ACCEPTED, python=r"^UnicodeDecodeError: 'unicodeescape' codec",
         reason="CPython 3.13.0 defect: a raw f-string's format spec with a backslash "
                "(rf\"{x:\\x}\") is decoded as if it were not raw"),
    # Open faults of our parser.
    dict(kind=ACCEPTED, python=r"Exceeds the limit \(4300 digits\)", open=True,
         reason="open: a decimal integer literal of more than 4300 digits"),
    dict(kind=ACCEPTED, python=r"^MemoryError: Parser stack overflowed", open=True,
         reason="open: CPython's parser stack runs out a little before our depth limits"),
    dict(kind=ACCEPTED, python=r"^RecursionError: maximum recursion depth exceeded during ast",
         text=r"\{", open=True,
         reason="open: the f-string nodes around a field count towards CPython's tree depth "
                "(`f'{a.b.b...}'` with 9993 attributes), not towards ours"),
    dict(kind=ACCEPTED, python=r"^TabError", text=_INDENT_CONTINUED, open=True,
         reason="open: whitespace before a backslash at the start of a line is measured with "
                "tabs as 8 for both counts"),
    dict(kind=REJECTED, kelvon=r"^inconsistent use of tabs and spaces", text=_INDENT_CONTINUED,
         open=True, reason="open: whitespace before a backslash at the start of a line is "
                           "measured with tabs as 8 for both counts"),
    dict(kind=REJECTED, kelvon=r"^leading zeros in decimal integer literals",
         text=_LEADING_ZEROS_ELSE, open=True,
         reason="open: a decimal literal with leading zeros right before `else` "
                "(`1 if 09else 2`) is valid"),
    dict(kind=REJECTED, kelvon=r"^invalid syntax", open=True,
         text=r"(?s):[^{}\r\n]*(?:\r\n|\r|\n).*![rsa]",
         reason="open: in a single-quoted f-string, a format spec with a line break before a "
                "nested field with a conversion (`f\"{x:\\n{y!r}}\"`)"),
    dict(kind=REJECTED, kelvon=r"^invalid syntax", open=True,
         text=r"(?s)\b(?:match|with)\b.*" + _LEADING_ZEROS_ELSE,
         reason="open: a decimal literal with leading zeros right before `else` in a `match` "
                "subject or the items of `with (` (`match 1 if 09else 2:`), where we read the "
                "statement a second time and our message is \"invalid syntax\""),
    dict(kind=ACCEPTED, python=r"\(unicode error\)", text=r"=\s*(?:![rsa]\s*)?[:}]", open=True,
         reason="open: the text of an `=` debug field is decoded with the enclosing f-string "
                "when that one is not raw"),
    # CPython's message for these depends on the rest of the program.
    dict(kind=ACCEPTED, text=r"\{" + _GAP + r"lambda\b", python=r"^SyntaxError", open=True,
         reason="open: an unparenthesised lambda as an f-string field (`f\"{lambda:{1}}\"`)"),
    dict(kind=ACCEPTED, text=_WILDCARD_BEGINS, python=r"^SyntaxError", open=True,
         reason="open: the wildcard `_` beginning a longer pattern (`case _.x:`, "
                "`case _():`, `case C(a, _=1):`)"),
    dict(kind=ACCEPTED, text=_PARENTHESISED_PRIMARY, python=r"^SyntaxError", open=True,
         reason="open: an annotation target whose primary is parenthesised (`(a).b: int`)"),
]


def match(disagreement):
    """The first entry that matches `disagreement`, or None."""
    for entry in KNOWN:
        if entry["kind"] != disagreement["kind"]:
            continue
        if all(entry.get(field) is None or re.search(entry[field], disagreement[field])
               for field in ("kelvon", "python", "text")):
            return entry
    return None


def unused(disagreements):
    """The entries that match none of `disagreements`."""
    used = {id(match(d)) for d in disagreements}
    return [e for e in KNOWN if id(e) not in used]
