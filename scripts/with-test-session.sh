#!/usr/bin/env bash
# Runs a command inside a private test session: its own X display (Xvfb),
# its own D-Bus session bus and an unlocked keyring, and throw-away XDG
# folders, so that tests never touch the user's desktop, keyring or data.
set -euo pipefail

if [ "${CORVANE_TEST_SESSION:-}" != inner ]; then
  source "$(dirname "$0")/runtime-dir.sh"
  make_runtime_dir
  session_dir=$(mktemp -d /tmp/corvane-test-session.XXXXXX)
  export CORVANE_TEST_SESSION_DIR="$session_dir"
  # Xvfb picks a free display number itself and reports it on a pipe, so that
  # sessions started at the same moment never share one display.
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp +extension RANDR >"$session_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; wait $xvfb_pid 2>/dev/null || true; rm -rf "$session_dir"' EXIT
  display=""
  read -r -t 60 display <&"$display_fd" || true
  exec {display_fd}<&-
  [ -n "$display" ] || { echo "Xvfb did not start: $(cat "$session_dir/xvfb.log")" >&2; exit 1; }
  export DISPLAY=":$display"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  export XDG_DATA_HOME="$session_dir/data"
  export XDG_CONFIG_HOME="$session_dir/config"
  export XDG_CACHE_HOME="$session_dir/cache"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  export CORVANE_TEST_SESSION=inner
  # Not exec: the trap above must still stop Xvfb when the session ends.
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi

# Inside the D-Bus session: an unlocked keyring.
if command -v gnome-keyring-daemon >/dev/null; then
  # A non-empty password: with an empty one the login collection is never made.
  eval "$(printf 'corvane-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
exec "$@"
