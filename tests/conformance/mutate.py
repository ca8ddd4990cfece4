"""Writes mutated copies of the Python files of a tree, for run.sh to
compare: most parser faults we found showed up on text that is almost,
but not quite, valid.

    python-ref 3.13 tests/conformance/mutate.py TREE OUT [--count N] [--seed S]
    tests/conformance/run.sh --allow-314 build/release OUT

Each output file is one source file with one to three edits: a byte span
deleted, a token or operator inserted, two lines swapped, or (when the file
tokenizes) a whole token deleted, doubled or replaced by another.
"""

import argparse
import io
import os
import random
import tokenize

INSERTS = ["(", ")", "[", "]", "{", "}", ":", ",", ";", "=", ":=", "*", "**", ".", "...",
           "@", "->", "\\\n", "\n", "\t", "    ", '"', "'", '"""', 'f"', "f'", "{x}", "#",
           "lambda", "yield", "await", "async ", "not ", "if ", "else", "for ", "in ",
           "import ", "from ", "as ", "match ", "case ", "type ", "_", "print ", "return ",
           "del ", "global ", "with ", "except ", "except* ", "class ", "def ", "0", "0x",
           "j", "!", "!r", "=}", "\r", "\r\n", "\f", "\u00e9", "\u00a0", "*a", "b'", "\\N{"]


def token_spans(text):
    try:
        tokens = list(tokenize.generate_tokens(io.StringIO(text).readline))
    except (tokenize.TokenError, SyntaxError, IndentationError):
        return []
    starts = [0]
    for line in text.splitlines(keepends=True):
        starts.append(starts[-1] + len(line))
    skip = {tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT,
            tokenize.ENDMARKER, tokenize.NEWLINE}
    return [(starts[t.start[0] - 1] + t.start[1], starts[t.end[0] - 1] + t.end[1], t.string)
            for t in tokens if t.type not in skip and t.string and t.end[0] <= len(starts) - 1]


def mutate(text, rng):
    spans = token_spans(text) if rng.random() < 0.5 else []
    for _ in range(rng.randint(1, 3)):
        pos = rng.randrange(len(text) + 1)
        k = rng.random()
        if spans and k < 0.5:
            a, b, s = rng.choice(spans)
            text = text[:a] + rng.choice(["", s + " " + s, rng.choice(spans)[2]]) + text[b:]
            spans = token_spans(text)
        elif k < 0.65:
            text = text[:pos] + text[pos + rng.randint(1, 4):]
        elif k < 0.9:
            text = text[:pos] + rng.choice(INSERTS) + text[pos:]
        else:
            lines = text.split("\n")
            a, b = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[a], lines[b] = lines[b], lines[a]
            text = "\n".join(lines)
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(args.tree) for f in fs
                   if f.endswith(".py") and 0 < os.path.getsize(os.path.join(d, f)) < 30000)
    os.makedirs(args.out, exist_ok=True)
    written = 0
    while written < args.count and files:
        try:
            with open(rng.choice(files), encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        with open(os.path.join(args.out, "m%05d.py" % written), "w", encoding="utf-8",
                  newline="") as f:
            f.write(mutate(text, rng))
        written += 1


if __name__ == "__main__":
    main()
