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
