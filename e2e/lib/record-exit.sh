#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the launcher: runs the launcher with
# the same arguments and environment and writes its exit status to the file
# named by CORVANE_E2E_EXIT_FILE, so tests can check how the program ended.
# Its error output goes to CORVANE_E2E_STDERR_FILE when that is set.
set -u
if [ -n "${CORVANE_E2E_STDERR_FILE:-}" ]; then
  exec 2>>"$CORVANE_E2E_STDERR_FILE"
fi
"$CORVANE_E2E_LAUNCHER" "$@" &
child=$!
# The driver may end this script with SIGKILL, which cannot be passed on:
# the test then ends the launcher itself, by its pid (then this script's).
[ -n "${CORVANE_E2E_EXIT_FILE:-}" ] && printf '%s %s\n' "$child" "$$" > "$CORVANE_E2E_EXIT_FILE.pid"
# The driver ends the program by signalling this script: pass it on.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
if kill -0 "$child" 2>/dev/null; then
  # wait was interrupted by the trapped signal; wait for the real end
  wait "$child"
  status=$?
fi
printf '%s\n' "$status" > "${CORVANE_E2E_EXIT_FILE:-/dev/null}"
exit "$status"
