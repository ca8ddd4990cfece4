"""Peak memory of our import extraction on one large generated Python file.

    python3 tests/conformance/memory_check.py BUILD_DIR [--megabytes N] [--keep FILE]

Writes a file of about N MB (default 10) of ordinary code (imports,
classes, functions, decorators, f-strings, literals, comprehensions,
try/with/match blocks), runs the extraction tool on it and reports the
tool's peak resident memory. Fails when that reaches ten times the file's
size, or when the tool rejects the file.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile

BLOCK = '''
"""Module section {i}: helpers for the {i}th part of the system."""
import os.path
import collections.abc as abc_{i}
from typing import Any, Optional
from .models_{m} import Model{i}, Record{i}
from ..shared import (
    util_{i},
    config as config_{i},
)

CONSTANT_{i} = {{"name": "section-{i}", "sizes": [1, 2, 3, {i}], "ratio": {i}.5e-3}}
PATTERN_{i} = r"^(?P<key>[a-z_]+)=(?P<value>.*)$"


@dataclass(frozen=True)
class Item{i}(Base, metaclass=Meta):
    """An item of section {i}."""

    name: str
    count: int = 0
    tags: tuple[str, ...] = ()

    def describe(self, verbose: bool = False) -> str:
        label = f"{{self.name!r}} x{{self.count:>4d}} ({{', '.join(self.tags) or 'none'}})"
        if verbose and self.count > {i}:
            return label + f" [{{self.count / {i}:.2f}}]"
        return label

    @property
    def weight(self) -> float:
        return sum(len(t) * 1.5 for t in self.tags if t) / max(self.count, 1)


def process_{i}(items: list[Item{i}], *, limit: Optional[int] = None, **options: Any) -> dict:
    # Group by name, keep the heaviest of each.
    groups = collections.defaultdict(list)
    for item in items[:limit]:
        groups[item.name].append(item)
    result = {{name: max(group, key=lambda it: it.weight) for name, group in groups.items()}}
    try:
        import json as json_{i}
        text = json_{i}.dumps({{k: v.describe() for k, v in result.items()}}, indent=2)
    except (TypeError, ValueError) as error:
        raise RuntimeError(f"section {i}: {{error}}") from error
    finally:
        options.clear()
    with open(os.path.join("out", f"section_{i}.json"), "w") as handle:
        handle.write(text)
    match options.get("mode", "plain"):
        case "plain" | "text":
            pass
        case {{"kind": kind, **rest}} if kind:
            return {{"kind": kind, **rest}}
        case [first, *others]:
            return {{"first": first, "others": others}}
    while (n := len(result)) > {i} % 7 + 1:
        result.popitem()
    return result if n else {{}}


async def fetch_{i}(client, urls):
    async with client.session() as session:
        return [await session.get(u) async for u in urls if not u.startswith("#")]
'''


def generate(path, megabytes):
    target = megabytes * 1_000_000
    written = 0
    with open(path, "w", encoding="utf-8") as f:
        f.write("from __future__ import annotations\nimport collections\n"
                "from dataclasses import dataclass\n")
        i = 0
        while written < target:
            block = BLOCK.format(i=i, m=i % 13)
            f.write(block)
            written += len(block)
            i += 1
    return os.path.getsize(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--megabytes", type=int, default=10)
    ap.add_argument("--keep", help="write the generated file here and keep it")
    args = ap.parse_args()
    tool = os.path.join(args.build, "kelvon-core", "extract_imports_tool")
    with tempfile.TemporaryDirectory() as tmp:
        path = args.keep or os.path.join(tmp, "big.py")
        size = generate(path, args.megabytes)
        proc = subprocess.run([tool, path], capture_output=True, text=True)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    if proc.returncode != 0:
        print(proc.stderr, file=sys.stderr)
        return 1
    record = json.loads(proc.stdout)
    ratio = peak / size
    print("file %.1f MB, %d imports, peak RSS %.1f MB, %.2fx the file size"
          % (size / 1e6, len(record["imports"]), peak / 1e6, ratio))
    if not record["ok"]:
        print("the tool rejected the file: %s" % record["error"], file=sys.stderr)
        return 1
    return 0 if ratio < 10 else 1


if __name__ == "__main__":
    sys.exit(main())
