#!/usr/bin/env bash
# Runs the end-to-end tests: the launcher in its real window, driven by
# WebDriver (WebKitWebDriver), against the local community service.
#   e2e/run.sh [build-folder] [more node --test arguments]
# Outside a test session it first enters one (scripts/with-test-session.sh:
# a private Xvfb display, D-Bus session and unlocked keyring). The service
# listens on the ports of the "local" host profile, which the local build has
# compiled in. Screenshots go to e2e/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift

if [ "${CORVANE_TEST_SESSION:-}" != inner ]; then
  exec "$root/scripts/with-test-session.sh" "$0" "$build" "$@"
fi

export CORVANE_E2E_LAUNCHER=${CORVANE_E2E_LAUNCHER:-$build/corvane-launcher}
export CORVANE_E2E_ARTIFACTS=${CORVANE_E2E_ARTIFACTS:-$root/e2e/artifacts}
rm -rf "$CORVANE_E2E_ARTIFACTS"
mkdir -p "$CORVANE_E2E_ARTIFACTS"

work=$(mktemp -d /tmp/corvane-e2e.XXXXXX)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/scripts/start-community-service.sh"
start_community_service "$build" "$work/service" "$work/ready" "$work/service.log" --fresh-ca
export CORVANE_E2E_SERVICE_FILE="$work/service/service.json"

status=0
node --test --test-concurrency=1 "$@" "$root"/e2e/tests/*.test.js || status=$?
if [ $status -ne 0 ]; then
  echo "service log: $(wc -l <"$work/service.log") lines" >&2
  tail -n 20 "$work/service.log" >&2
fi
exit $status
