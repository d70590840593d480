#!/usr/bin/env bash
# Sourced by the scripts that need the local community service:
#   start_community_service <build-dir> <state-dir> <ready-file> <log-file> [more service options]
# Starts it in the background (its pid in $service_pid) and returns once it
# is ready, or fails with its log. It signs launcher updates with the build's
# local test key, which that build trusts (from CORVANE_LOCAL_UPDATER_DIR when
# set: a copy for an account that may not read the build's own).
start_community_service() {
  local build=$1 state=$2 ready=$3 log=$4
  shift 4
  local keys=${CORVANE_LOCAL_UPDATER_DIR:-$build/local-updater}
  if [ -f "$keys/minisign.key" ]; then
    mkdir -p "$state/updater"
    cp "$keys/minisign.key" "$keys/minisign.pub" "$state/updater/"
  fi
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  node "$root/tools/community-service/src/main.js" --state-dir "$state" "$@" >"$ready" 2>"$log" &
  service_pid=$!
  # The limit only catches a hang: on a busy machine with few cores, making
  # the fixtures (archives, Windows programs) takes minutes.
  for _ in $(seq 1 6000); do
    [ -s "$ready" ] && return 0
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "the local community service did not start (are its ports taken, by ./run perhaps?):" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "the local community service was not ready within 10 minutes" >&2
  return 1
}
