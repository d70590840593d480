#!/usr/bin/env bash
# Starts the local community service, then the launcher built in $1, trusting
# the service's certificate; the service stops when the launcher ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
state="$root/tools/community-service/state"
log=$(mktemp /tmp/corvane-demo-service.XXXXXX.log)

source "$root/scripts/start-community-service.sh"
service_pid=""
trap '[ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true; rm -f "$log.ready"' EXIT
start_community_service "$build" "$state" "$log.ready" "$log"

# The certificates the launcher's local build trusts, for the service's hosts only.
export CORVANE_TEST_CA_FILE="$state/ca.pem"
export CORVANE_LOCAL_SERVICE_CERT="$state/server.pem"
echo "Local community service running (log: $log). Demo account: demo / corvane-demo"
status=0
"$build/corvane-launcher" || status=$?
exit $status
