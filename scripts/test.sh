#!/usr/bin/env bash
# Sets up, builds, and runs every test: the unit and end-to-end tests of the
# release build and of the sanitizer build, then the parser conformance check
# over the tricky files kept in the repository and over generated programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export XDG_CACHE_HOME
XDG_CACHE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CACHE_HOME"' EXIT

jobs=$(nproc)
ctest --test-dir build/release --output-on-failure -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs"
if [[ -x tests/conformance/run.sh ]]; then
  tests/conformance/run.sh build/release tests/conformance/cases
fi
# A few seconds of generated programs, on a fixed seed.
if [[ -x tests/conformance/fuzz.sh ]]; then
  tests/conformance/fuzz.sh short build/release
fi
