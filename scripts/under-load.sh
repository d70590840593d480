#!/usr/bin/env bash
# Runs a command on two cores beside a CPU hog on the same cores, to show
# that a test suite does not depend on the machine's speed.
#   scripts/under-load.sh [--hogs N] <command> [args...]
# The hog is N busy loops (default 4) pinned to cores 0 and 1; they end with
# the command. The command's exit status is passed on.
set -euo pipefail
hogs=4
if [ "${1:-}" = --hogs ]; then
  hogs=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--hogs N] <command> [args...]" >&2; exit 2; }

pids=()
stop_hogs() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_hogs EXIT
for _ in $(seq "$hogs"); do
  taskset -c 0,1 bash -c 'while :; do :; done' &
  pids+=($!)
done
status=0
taskset -c 0,1 "$@" || status=$?
exit $status
