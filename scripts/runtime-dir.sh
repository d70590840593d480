# Sourced by the scripts that run Wine in tests.
# make_runtime_dir [uid gid]: makes the account's runtime folder
# (/run/user/<uid>) when it is missing. Wine keeps its servers' sockets there,
# as a desktop login makes it; without one (root on a machine without a
# login), every Wine server leaves a folder in /tmp. Only root may make it.
make_runtime_dir() {
  local uid=${1:-$(id -u)} gid=${2:-$(id -g)}
  local dir=/run/user/$uid
  [ -d "$dir" ] && return 0
  { mkdir -p "$dir" && chmod 700 "$dir" && chown "$uid:$gid" "$dir"; } 2>/dev/null || true
}
