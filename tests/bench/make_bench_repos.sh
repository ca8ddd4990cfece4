#!/usr/bin/env bash
# Builds the benchmark repositories from the Google Cloud SDK's Python files:
#   DEST/gcsdk   its .py tree, committed
#   DEST/gcsdk7  seven copies of that tree under copy1/ ... copy7/, committed
# Each gets a pyproject.toml excluding the files CPython 3.13 rejects, so the
# index sees only files both parsers agree on. A repository that already
# exists is left alone; delete it to rebuild it.
# Usage: make_bench_repos.sh [DEST]   (default /tmp/kelvon-bench)
#   SDK_LIB overrides the source tree, PYTHON_REF the reference interpreter.
set -euo pipefail

dest=${1:-/tmp/kelvon-bench}
src=${SDK_LIB:-/usr/lib/google-cloud-sdk/lib}
python_ref=${PYTHON_REF:-/work/shared/tools/python-ref}
copies=7

[[ -d $src ]] || { echo "make_bench_repos: no source tree $src" >&2; exit 1; }
mkdir -p "$dest"

# A fixed identity and dates keep the commits identical from run to run.
commit_all() {
  local repo=$1
  export GIT_AUTHOR_DATE='2000-01-01T00:00:00Z' GIT_COMMITTER_DATE='2000-01-01T00:00:00Z'
  local g=(git -C "$repo" -c core.autocrlf=false -c user.name=bench
           -c user.email=bench@example.invalid)
  "${g[@]}" init -q -b main
  "${g[@]}" add -A
  "${g[@]}" commit -q -m "Benchmark tree"
  unset GIT_AUTHOR_DATE GIT_COMMITTER_DATE
}

# Copies the .py files of $src into $1, keeping their relative paths.
copy_py_tree() {
  local to=$1
  mkdir -p "$to"
  (cd "$src" && find . -type f -name '*.py' -print0 |
     tar --null --files-from=- -cf -) | tar -C "$to" -xf -
}

# Paths (relative to $1) that CPython 3.13's ast.parse rejects, one a line.
rejected_files() {
  local tree=$1
  (cd "$tree" && find . -type f -name '*.py' -printf '%P\0' |
     "$python_ref" 3.13 -c '
import ast, sys, warnings
warnings.simplefilter("ignore")
sys.setrecursionlimit(50000)
for p in sorted(sys.stdin.buffer.read().split(b"\0")):
    if not p:
        continue
    with open(p, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
        if text.startswith("\ufeff"):
            text = text[1:]
        ast.parse(text)
    except Exception:
        sys.stdout.buffer.write(p + b"\n")
')
}

# Writes $1/pyproject.toml excluding the paths listed in $2, under each prefix.
write_pyproject() {
  local repo=$1 list=$2 prefixes=("${@:3}")
  python3 - "$repo/pyproject.toml" "$list" "${prefixes[@]}" <<'EOF'
import json, sys
out, listed, prefixes = sys.argv[1], sys.argv[2], sys.argv[3:] or [""]
with open(listed) as f:
    paths = [l for l in f.read().splitlines() if l]
items = [json.dumps(p + x) for p in prefixes for x in paths]
with open(out, "w", newline="\n") as f:
    f.write("[tool.kelvon]\nexclude = [\n")
    for i in items:
        f.write("    %s,\n" % i)
    f.write("]\n")
EOF
}

single=$dest/gcsdk
rejected_list=$dest/rejected.txt
if [[ -e $single ]]; then
  echo "make_bench_repos: $single exists, kept"
else
  tmp=$single.tmp
  rm -rf "$tmp"
  copy_py_tree "$tmp"
  rejected_files "$tmp" >"$rejected_list"
  write_pyproject "$tmp" "$rejected_list" ""
  commit_all "$tmp"
  mv "$tmp" "$single"
  echo "make_bench_repos: $single: $(wc -l <"$rejected_list") rejected file(s) excluded"
fi
[[ -s $rejected_list ]] || rejected_files "$single" >"$rejected_list"

multi=$dest/gcsdk7
if [[ -e $multi ]]; then
  echo "make_bench_repos: $multi exists, kept"
else
  tmp=$multi.tmp
  rm -rf "$tmp"
  mkdir -p "$tmp"
  prefixes=()
  for ((i = 1; i <= copies; i++)); do
    # Copy from the committed single tree: it is already only .py files.
    (cd "$single" && git ls-files -z -- '*.py' | tar --null --files-from=- -cf -) |
      { mkdir -p "$tmp/copy$i"; tar -C "$tmp/copy$i" -xf -; }
    prefixes+=("copy$i/")
  done
  write_pyproject "$tmp" "$rejected_list" "${prefixes[@]}"
  commit_all "$tmp"
  mv "$tmp" "$multi"
  echo "make_bench_repos: $multi: $copies copies"
fi

for r in "$single" "$multi"; do
  n=$(git -C "$r" ls-files -- '*.py' | wc -l)
  bytes=$(git -C "$r" ls-files -z -- '*.py' | (cd "$r" && xargs -0 stat -c %s) |
          awk '{s += $1} END {print s}')
  echo "make_bench_repos: $r: $n .py files, $bytes bytes"
done
