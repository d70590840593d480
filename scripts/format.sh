#!/usr/bin/env bash
# Formats the tree in place: clang-format over the C and C++ sources,
# Prettier over the front-end, the end-to-end tests and the Node tools.
# scripts/check-style.sh checks the same and lints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/style-tools.sh"

cxx_sources | xargs -0 -r -P "$(nproc)" -n 20 "$clang_format" -i
"$root/node_modules/.bin/prettier" --write --log-level=warn "${prettier_paths[@]}"
