#!/usr/bin/env bash
# Checks the \N{...} name table against CPython 3.13, name by name: every
# alias of a NameAliases.txt (see make_unicode_names.py for where it comes
# from), in capitals and in lower case, once in a plain string and once in
# an f-string's format spec, each in a file of its own, goes through
# tests/conformance/run.sh, which fails on any file one side accepts and
# the other rejects. With --all-names, every character name the interpreter
# knows is checked as well, in both cases, in plain strings.
#
#   check_unicode_names.sh [--all-names] BUILD_DIR [NameAliases.txt]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)

all_names=0
if [[ ${1:-} == --all-names ]]; then all_names=1; shift; fi
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 [--all-names] BUILD_DIR [NameAliases.txt]" >&2
  exit 2
fi
build=$1
aliases=${2:-/usr/share/unicode/NameAliases.txt}
if [[ ! -f $aliases ]]; then
  echo "unicode names: $aliases not found (apt-get install unicode-data)" >&2
  exit 2
fi
label="unicode names"
# shellcheck source=../../../../tests/conformance/reference_python.sh
source "$repo/tests/conformance/reference_python.sh"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"${python[@]}" - "$here" "$aliases" "$tree" "$all_names" <<'EOF'
import os
import sys
import unicodedata

here, aliases_path, tree, all_names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, here)
from make_unicode_names import read_aliases  # the generator's own reading

aliases, release = read_aliases(aliases_path)
print(f"unicode names: {len(aliases)} aliases from {release}")

# A file a case, named by the alias's place in the list and holding it in a
# comment, so that a report shows which alias failed.
forms = {"plain": 'x = "\\N{%s}"\n', "spec": "x = f'{y:\\N{%s}}'\n"}
os.makedirs(os.path.join(tree, "aliases"))
for i, alias in enumerate(aliases):
    for case, name in (("upper", alias), ("lower", alias.lower())):
        for form, text in forms.items():
            path = os.path.join(tree, "aliases", f"{i + 1:04d}_{case}_{form}.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"# {alias}\n" + text % name)
if all_names:
    os.makedirs(os.path.join(tree, "names"))
    for cp in range(sys.maxunicode + 1):
        name = unicodedata.name(chr(cp), None)
        if name is None:
            continue
        for case, spelled in (("upper", name), ("lower", name.lower())):
            path = os.path.join(tree, "names", f"{cp:06X}_{case}.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write(forms["plain"] % spelled)
EOF
"$repo/tests/conformance/run.sh" "$build" "$tree"
