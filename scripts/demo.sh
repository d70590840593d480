#!/usr/bin/env bash
# Starts the local community service, then the launcher built in $1, trusting
# the service's certificate; the service stops when the launcher ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
service_dir="$root/tools/community-service"
state="$service_dir/state"
log=$(mktemp /tmp/corvane-demo-service.XXXXXX.log)

node "$service_dir/src/main.js" --state-dir "$state" >"$log.ready" 2>"$log" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; rm -f "$log.ready"' EXIT
for _ in $(seq 1 600); do
  [ -s "$log.ready" ] && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "the local community service did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$log.ready" ] || { echo "the local community service was not ready within 60 s" >&2; exit 1; }

# The certificates the launcher's local build trusts, for the service's hosts only.
export CORVANE_TEST_CA_FILE="$state/ca.pem"
export CORVANE_LOCAL_SERVICE_CERT="$state/server.pem"
echo "Local community service running (log: $log). Demo account: demo / corvane-demo"
status=0
"$build/corvane-launcher" || status=$?
exit $status
