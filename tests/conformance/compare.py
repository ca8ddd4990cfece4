"""Compares the JSON lines of our import extraction with those of CPython's
ast for the same tree, and reports every disagreement.

    compare.py [--allow-314] [--label NAME] OURS.jsonl REFERENCE.jsonl

With --allow-314, a file that we accept and the reference rejects is set
apart, not counted as a disagreement, when rewriting the two constructs
added after 3.13 (unparenthesised `except A, B:` and t-strings) makes the
reference accept it with the same imports as ours.

A file that we accept and CPython 3.13.0 fails on with one of the errors in
KNOWN_DEFECTS is set apart too: that release raises them, not a syntax
error, on valid syntax.
"""

import argparse
import ast
import json
import re
import sys
import warnings

# The types start at their first character, so that the star of `except*(A,):`
# stays with the keyword; they may start with a parenthesis, as in
# `except (A, B), C:`, when a comma outside brackets follows. A clause starts
# a line whatever its line end, may be indented with form feeds and may be
# continued onto other lines with backslashes.
_CONTINUED = r"\\(?:\r\n|\r|\n)"
_SPACE = r"(?:[ \t\f]|" + _CONTINUED + r")*"
_TYPES_CHAR = r"(?:[^:#\r\n\\]|" + _CONTINUED + r")"
_EXCEPT_COMMA = re.compile(
    r"(?:\A|(?<=[\r\n]))([ \t\f]*except\b" + _SPACE + r"\*?" + _SPACE + r")"
    r"([^:#\r\n*\\ \t\f]" + _TYPES_CHAR + r"*," + _TYPES_CHAR + r"*?)(" + _SPACE + r":)")
_TSTRING = re.compile(r"(?<![\w'\"])([tT][rR]?|[rR][tT])(?=['\"])")
_NL = re.compile(r"\r\n|\r|\n")
_RAW_FSTRING = re.compile(r"(?<![\w'\"])([rR][fF]|[fF][rR])(?=['\"])")

# Defects of CPython 3.13.0's ast.parse on valid syntax: the start of the
# reference's error, what it is, and a check of the file's text that
# confirms the construct.
KNOWN_DEFECTS = [
    # F"{x:{y:{z=}}}": a `=` field nested two deep in format specs.
    ("ValueError: field 'value' is required for Constant",
     "a debug field nested in a nested format spec", lambda text: "=" in text),
    # rf"{x:\x}": a raw f-string's format spec is decoded as if not raw.
    ("UnicodeDecodeError: 'unicodeescape' codec can't decode",
     "an escape in a raw f-string's format spec",
     lambda text: _RAW_FSTRING.search(text) is not None and "\\" in text),
]


def load(path):
    records = {}
    order = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            rec = json.loads(line)
            records[rec["path"]] = rec
            order.append(rec["path"])
    return records, order


def has_top_level_comma(text):
    depth = 0
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            return True
    return False


def rewrite_newer_syntax(text):
    """The text with 3.14's constructs in their 3.13 forms, and the lines
    whose later columns the parentheses put around except types shift."""
    shifted = set()

    def paren(m):
        if re.search(r"\bas\b", m.group(2)) or not has_top_level_comma(m.group(2)):
            return m.group(0)
        shifted.add(len(_NL.findall(text, 0, m.end())) + 1)
        return "%s(%s)%s" % (m.group(1), m.group(2), m.group(3))
    text = _EXCEPT_COMMA.sub(paren, text)
    text = _TSTRING.sub(lambda m: m.group(1).replace("t", "f").replace("T", "F"), text)
    return text, shifted


def reference_imports(text):
    """The reference's import list of `text`, or None when ast rejects it."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tree = ast.parse(text)
    except (SyntaxError, ValueError, RecursionError, MemoryError, OverflowError):
        return None
    lines = _NL.split(text)
    out = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            for a in node.names:
                line = lines[a.lineno - 1].encode("utf-8", "surrogatepass")
                col = len(line[:a.col_offset].decode("utf-8", "surrogatepass")) + 1
                key = (a.lineno, a.col_offset)
                if isinstance(node, ast.Import):
                    out.append((key, ["import", a.name, None, 0, a.lineno, col]))
                else:
                    out.append((key, ["from", node.module, a.name, node.level, a.lineno, col]))
    out.sort(key=lambda t: t[0])
    return [entry for _, entry in out]


def read_text(tree_root, path):
    """The file's text as the reference reads it, or None."""
    import os
    real = path if os.path.isabs(path) or not tree_root else os.path.join(tree_root, path)
    try:
        with open(real, "rb") as f:
            text = f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError):
        return None
    return text[1:] if text.startswith("\ufeff") else text


def accepted_after_rewrite(tree_root, path, ours):
    text = read_text(tree_root, path)
    if text is None:
        return False
    rewritten, shifted = rewrite_newer_syntax(text)
    if rewritten == text:
        return False
    reference = reference_imports(rewritten)
    if reference is None or len(reference) != len(ours["imports"]):
        return False
    # On a line whose clause gained parentheses only the columns may differ.
    return all(a == b or (b[4] in shifted and a[:5] == b[:5])
               for a, b in zip(ours["imports"], reference))


def known_defect(tree_root, path, error):
    """What KNOWN_DEFECTS entry the reference's failure is, or None."""
    for start, what, confirms in KNOWN_DEFECTS:
        if error and error.startswith(start):
            text = read_text(tree_root, path)
            if text is not None and confirms(text):
                return what
    return None


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "entry %d: kelvon %s, python %s" % (i, json.dumps(x), json.dumps(y))
    return "kelvon has %d entries, python %d; next: %s" % (
        len(a), len(b), json.dumps((a[len(b):] or b[len(a):])[0]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("reference")
    ap.add_argument("--label", default="")
    ap.add_argument("--root", default="", help="the tree, to re-read files for --allow-314")
    ap.add_argument("--allow-314", action="store_true")
    args = ap.parse_args()

    ours, our_order = load(args.ours)
    ref, ref_order = load(args.reference)
    kinds = ["accepted by kelvon only", "rejected by kelvon only", "imports differ",
             "non-UTF-8 handling differs", "listed by one walk only"]
    found = {k: [] for k in kinds}
    newer_syntax = []
    defects = []
    agreed = 0
    for path in sorted(set(our_order) | set(ref_order), key=lambda p: p.encode("utf-8", "surrogateescape")):
        a, b = ours.get(path), ref.get(path)
        if a is None or b is None:
            found["listed by one walk only"].append((path, "listed" if a else "absent",
                                                     "listed" if b else "absent"))
        elif a["non_utf8"] or b["non_utf8"]:
            if a["non_utf8"] == b["non_utf8"] and a["error"] == b["error"]:
                agreed += 1
            else:
                found["non-UTF-8 handling differs"].append((path, a["error"], b["error"]))
        elif a["ok"] and b["ok"]:
            if a["imports"] == b["imports"]:
                agreed += 1
            else:
                found["imports differ"].append((path, first_difference(a["imports"], b["imports"]), ""))
        elif a["ok"]:
            defect = known_defect(args.root, path, b["error"])
            if defect:
                defects.append((path, defect))
            elif args.allow_314 and accepted_after_rewrite(args.root, path, a):
                newer_syntax.append(path)
            else:
                found["accepted by kelvon only"].append((path, "accepted", b["error"]))
        elif b["ok"]:
            found["rejected by kelvon only"].append((path, a["error"], "accepted"))
        else:
            agreed += 1

    for kind in kinds:
        for path, mine, theirs in found[kind]:
            print("%s: %s" % (kind, path))
            if kind == "imports differ":
                print("  " + mine)
            else:
                print("  kelvon: %s\n  python: %s" % (mine, theirs))
    for path in newer_syntax:
        print("accepted by kelvon only, valid once 3.14 syntax is rewritten: %s" % path)
    for path, what in defects:
        print("accepted by kelvon only, a known CPython 3.13.0 defect (%s): %s" % (what, path))
    total = sum(len(v) for v in found.values())
    files = len(set(our_order) | set(ref_order))
    parts = ", ".join("%d %s" % (len(found[k]), k) for k in kinds)
    line = "conformance %s: %d files, %d agreed, %d disagreements (%s)" % (
        args.label, files, agreed, total, parts)
    if defects:
        line += ", %d known CPython 3.13.0 defects" % len(defects)
    if args.allow_314:
        line += ", %d allowed as 3.14 syntax" % len(newer_syntax)
    print(line)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
