#!/usr/bin/env bash
# Starts the local community service, then the launcher built in $1 trusting
# the service's certificate; stops the service when the launcher ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
service_dir="$root/tools/community-service"

state=$(mktemp -d /tmp/corvane-demo.XXXXXX)
cleanup() {
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT

if [ -f "$service_dir/package.json" ]; then
  node "$service_dir/src/main.mjs" --state "$state" >"$state/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$state/ready" ] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$state/service.log" >&2; exit 1; }
    sleep 0.1
  done
  export CORVANE_LOCAL_SERVICE_CERT="$state/server.pem"
  export CORVANE_LOCAL_SERVICE_CA="$state/ca.pem"
fi
status=0
"$build/corvane-launcher" || status=$?
exit $status
