#!/usr/bin/env bash
# Runs the differential fuzz (fuzz.py) with CPython 3.13, found the way
# run.sh finds it:
#
#   tests/conformance/fuzz.sh short BUILD_DIR
#   tests/conformance/fuzz.sh long BUILD_DIR --seed S (--count N | --minutes M) [--jobs J]
#   tests/conformance/fuzz.sh reduce BUILD_DIR FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

tools=${KELVON_SHARED_TOOLS:-}
for d in "$repo/../shared/tools" /work/shared/tools; do
  if [[ -z $tools && -f $d/pyast_check.py ]]; then tools=$d; fi
done
if [[ -z $tools ]]; then
  echo "fuzz: pyast_check.py not found (set KELVON_SHARED_TOOLS)" >&2
  exit 2
fi
# pyenv's interpreter directly when there is one: going through its shims
# costs seconds, and the short mode runs in CI.
python=()
for p in "${PYENV_ROOT:-${HOME:-/root}/.pyenv}"/versions/3.13*/bin/python3.13; do
  if [[ -x $p ]]; then python=("$p"); break; fi
done
if ((${#python[@]} == 0)); then python=("$tools/python-ref" 3.13); fi
if ! "${python[@]}" -c '' 2>/dev/null; then
  echo "fuzz: no Python 3.13 interpreter found" >&2
  exit 2
fi
export KELVON_SHARED_TOOLS=$tools
exec "${python[@]}" "$here/fuzz.py" "$@"
