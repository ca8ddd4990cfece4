#!/usr/bin/env bash
# Sets up, builds, and runs every test: the unit and end-to-end tests of the
# release build and of the sanitizer build, then the parser conformance check
# over the tricky files kept in the repository and over generated programs,
# and the check of the \N{...} name table's aliases against CPython 3.13.
set -euo pipefail
cd "$(dirname "$0")/.."
# unicode-data: NameAliases.txt, for the name table's check only.
scripts/setup.sh unicode-data

export XDG_CACHE_HOME
XDG_CACHE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CACHE_HOME"' EXIT

jobs=$(nproc)
ctest --test-dir build/release --output-on-failure -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs"
if [[ -x tests/conformance/run.sh ]]; then
  tests/conformance/run.sh build/release tests/conformance/cases
fi
kelvon-core/src/python/syntax/check_unicode_names.sh build/release
# A few seconds of generated programs, on a fixed seed.
if [[ -x tests/conformance/fuzz.sh ]]; then
  tests/conformance/fuzz.sh short build/release
fi
