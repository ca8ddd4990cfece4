#!/usr/bin/env bash
# Installs whatever Debian packages are missing, then configures and builds
# the release build (build/release) and the sanitizer build (build/debug).
# With everything installed and built it returns in seconds. Packages named
# as arguments are installed too: test.sh names the data its checks read.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ git pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libtomlplusplus-dev libsimdjson-dev libsqlite3-dev libcli11-dev librust-blake3-dev "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
configure() { # dir, extra args...
  local dir=$1; shift
  if [[ ! -f $dir/build.ninja ]]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}
configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
if [[ ${KELVON_SKIP_DEBUG:-0} != 1 ]]; then
  configure build/debug -DCMAKE_BUILD_TYPE=Debug -DKELVON_SANITIZE=ON
  cmake --build build/debug -j "$jobs"
fi
