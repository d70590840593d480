#!/usr/bin/env bash
# Builds the Debian package of the launcher from a release build:
#   packaging/build-deb.sh [build-folder]     (default: build-release)
# The package lands in the build folder (corvane-launcher_<version>_<arch>.deb)
# and its path is printed last. Only the program is built; tests and
# benchmarks are neither built nor packaged. CORVANE_WIN32_FROM names a build
# folder whose Win32 programs (built the same way in every build type) are
# copied instead of cross-built again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
jobs=${CORVANE_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCORVANE_HOSTS=release -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_TESTS=OFF -DCORVANE_BENCHMARKS=OFF -DCORVANE_WIN32_FROM="${CORVANE_WIN32_FROM:-}" >/dev/null
ninja -C "$build" -j "$jobs" corvane-launcher >&2
rm -f "$build"/corvane-launcher_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/corvane-launcher_*.deb
