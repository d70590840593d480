#!/bin/sh
# Runs each fuzz target (the MIX archive and patch manifest readers, the page
# bridge's message reader) for a bounded time, starting from its seed corpus.
# Usage: run-fuzz.sh <build-dir> <seconds-per-target>
# The build folder is configured with clang and -DCORVANE_FUZZ=ON when it is
# not configured yet. Exits non-zero when a target finds a crash; the input
# that caused it is kept and its path printed.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [seconds-per-target]" >&2
  exit 2
fi
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCORVANE_FUZZ=ON >/dev/null
fi
ninja -C "$build" crvmixer_read_mix_fuzzer crvmixer_patch_info_fuzzer shell_bridge_message_fuzzer >/dev/null

failed=0
# target:seed folder, relative to the tests folder
for pair in crvmixer_read_mix_fuzzer:crvmixer/fuzz-corpus/mix \
    crvmixer_patch_info_fuzzer:crvmixer/fuzz-corpus/manifest \
    shell_bridge_message_fuzzer:shell/fuzz-corpus/bridge; do
  target=${pair%%:*}
  seeds=$here/../${pair#*:}
  work=$(mktemp -d "${TMPDIR:-/tmp}/$target.XXXXXX")
  mkdir "$work/corpus"
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  if "$build/fuzz/$target" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$work/" -print_final_stats=1 \
      >"$work/log" 2>&1; then
    echo "$target: no crash in ${seconds}s ($(ls "$work/corpus" | wc -l) corpus inputs)"
    rm -rf "$work"
  else
    echo "$target: FAILED, see $work/log; crashing input: $(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -1)" >&2
    tail -n 30 "$work/log" >&2
    failed=1
  fi
done
exit $failed
