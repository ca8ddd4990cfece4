#!/usr/bin/env bash
# Runs the differential fuzz (fuzz.py) with CPython 3.13, found as run.sh
# finds it (reference_python.sh):
#
#   tests/conformance/fuzz.sh short BUILD_DIR
#   tests/conformance/fuzz.sh long BUILD_DIR --seed S (--count N | --minutes M) [--jobs J]
#   tests/conformance/fuzz.sh reduce BUILD_DIR FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

label=fuzz
# shellcheck source=reference_python.sh
source "$here/reference_python.sh"
export KELVON_SHARED_TOOLS=$tools
exec "${python[@]}" "$here/fuzz.py" "$@"
