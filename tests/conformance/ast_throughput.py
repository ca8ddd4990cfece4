"""Throughput of CPython's own ast.parse over the files of a tree, for
comparison with our parser benchmark (python/syntax/parser_bench.cpp) over the
same files: every .py file under the tree that is UTF-8 and that ast
accepts, held in memory, parsed once per round; the best round counts.

    python-ref 3.13 tests/conformance/ast_throughput.py [TREE] [--rounds N]

TREE defaults to $KELVON_BENCH_CORPUS, then to this interpreter's stdlib.
"""

import argparse
import ast
import os
import sys
import sysconfig
import time
import warnings


def load(root):
    paths = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in filenames:
            full = os.path.join(dirpath, name)
            if name.endswith(".py") and os.path.isfile(full) and not os.path.islink(full):
                paths.append(full)
    paths.sort()
    texts, rejected, non_utf8 = [], 0, 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            non_utf8 += 1
            continue
        if text.startswith("\ufeff"):
            text = text[1:]
        try:
            ast.parse(text)
        except Exception:
            rejected += 1
            continue
        texts.append((text, len(data)))
    return texts, rejected, non_utf8


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree", nargs="?", default=os.environ.get("KELVON_BENCH_CORPUS")
                    or sysconfig.get_paths()["stdlib"])
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    sys.setrecursionlimit(50000)
    warnings.simplefilter("ignore")
    texts, rejected, non_utf8 = load(args.tree)
    size = sum(n for _, n in texts)
    best = None
    for _ in range(args.rounds):
        start = time.perf_counter()
        for text, _ in texts:
            ast.parse(text)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("ast.parse (Python %s) over %s: %d files, %.1f MB (%d rejected, %d not UTF-8)"
          % (sys.version.split()[0], args.tree, len(texts), size / 1e6, rejected, non_utf8))
    print("best of %d rounds: %.3f s, %.1f MB/s, %.0f files/s"
          % (args.rounds, best, size / 1e6 / best, len(texts) / best))


if __name__ == "__main__":
    main()
