#!/usr/bin/env bash
# Runs our import extraction and CPython 3.13's ast over Python trees and
# reports every file on which they disagree: accepted by one and rejected
# by the other, or accepted by both with different import lists.
#
#   tests/conformance/run.sh [--allow-314] BUILD_DIR TREE [TREE...]
#
# --allow-314 sets apart the files we accept only because of syntax newer
# than 3.13 (see compare.py). Exits non-zero on any disagreement.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

compare_args=()
if [[ ${1:-} == --allow-314 ]]; then compare_args+=(--allow-314); shift; fi
if [[ $# -lt 2 ]]; then
  echo "usage: $0 [--allow-314] BUILD_DIR TREE [TREE...]" >&2
  exit 2
fi
build=$1; shift

# A relative build folder is taken from here, else from the repository.
tool=$build/kelvon-core/extract_imports_tool
[[ -x $tool || $build = /* ]] || tool=$repo/$tool
if [[ ! -x $tool ]]; then
  echo "conformance: $tool is not built" >&2
  exit 2
fi
label=conformance
# shellcheck source=reference_python.sh
source "$here/reference_python.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for tree in "$@"; do
  root=()
  if [[ -d $tree ]]; then root=(--root "$tree"); fi
  "$tool" "$tree" >"$work/ours.jsonl" 2>"$work/ours.err"
  "${python[@]}" "$tools/pyast_check.py" "$tree" -o "$work/ref.jsonl" 2>"$work/ref.err"
  "${python[@]}" "$here/compare.py" "${compare_args[@]}" "${root[@]}" --label "$tree" \
    "$work/ours.jsonl" "$work/ref.jsonl" || status=1
done
exit $status
