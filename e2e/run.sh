#!/usr/bin/env bash
# Runs the end-to-end tests: the launcher in its real window, driven by
# WebDriver (WebKitWebDriver), against the local community service.
#   e2e/run.sh [build-folder] [more node --test arguments]
# CORVANE_E2E_FILES="a.test.js b.test.js" runs only those files,
# CORVANE_E2E_EXCEPT="..." all but those.
# Run as root (CI), the tests run as an ordinary account that this script
# makes for them (CORVANE_E2E_USER, default corvane-e2e), as on a user's
# desktop: umask 002 (user private groups), a fresh home without a Documents
# folder and no Wine prefix. Root only prepares what that account may not do
# itself: the mounts some tests use, and the files they write in the build
# folder. Run by a developer as themselves, the tests run as that developer.
# Outside a test session it first enters one (scripts/with-test-session.sh:
# a private Xvfb display, D-Bus session and unlocked keyring), which belongs
# to the account the tests run as. The service listens on the ports of the
# "local" host profile, which the local build has compiled in. Screenshots go
# to e2e/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
# An absolute path: the account's run starts from the repository folder.
[ -d "$build" ] && build=$(cd "$build" && pwd)
[ $# -gt 0 ] && shift

export CORVANE_E2E_ARTIFACTS=${CORVANE_E2E_ARTIFACTS:-$root/e2e/artifacts}

# Root hands the run to the ordinary account and cleans up after it.
if [ "$(id -u)" -eq 0 ]; then
  account=${CORVANE_E2E_USER:-corvane-e2e}
  # Two runs side by side (./test) make the account once.
  (
    flock 9
    if ! id -u "$account" >/dev/null 2>&1; then
      useradd --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --comment "Corvane end-to-end tests" "$account"
    fi
  ) 9>/run/corvane-e2e-account.lock
  uid=$(id -u "$account")
  gid=$(id -g "$account")
  work=$(mktemp -d /tmp/corvane-e2e-account.XXXXXX)
  chmod 755 "$work"
  manifest="$build/install_manifest.txt"
  mounts=()
  passed=()
  # Runs side by side (./test) share what root lends the account: the passage
  # through folders it may not enter and install_manifest.txt. Each loan is
  # counted by the runs that hold it (their pid and start time, in a folder
  # only root may write), made by the first and taken back by the last, so
  # that a run that ends first takes nothing from the others; the holders of
  # a run that was killed are known dead and let go at the next take.
  loans=/run/corvane-e2e-loans
  mkdir -p -m 700 "$loans"
  me="$$:$(cut -d' ' -f22 "/proc/$$/stat")"
  taken=()
  # with_loans <command...>: runs it holding the loans' lock.
  with_loans() {
    (
      flock 9
      "$@"
    ) 9>"$loans/.lock"
  }
  # live_holders <key>: keeps in <key>.holders only the runs that still live.
  live_holders() {
    local file="$loans/$1.holders" holder pid start live=()
    [ -f "$file" ] || return 0
    while read -r holder; do
      pid=${holder%%:*}
      start=${holder#*:}
      [ -r "/proc/$pid/stat" ] && [ "$(cut -d' ' -f22 "/proc/$pid/stat" 2>/dev/null)" = "$start" ] && live+=("$holder")
    done <"$file"
    printf '%s\n' "${live[@]}" | grep . >"$file.new" || true
    mv "$file.new" "$file"
  }
  # take_loan <key> <lend command...>: holds the loan; the first holder lends
  # it (the command prints how to take it back, which is kept). Answers 1 when
  # nothing was lent (the command printed nothing).
  take_loan() {
    local key=$1
    shift
    live_holders "$key"
    # A loan that only runs that were killed held is taken back first.
    if [ ! -s "$loans/$key.holders" ] && [ -f "$loans/$key.undo" ]; then
      bash -c "$(cat "$loans/$key.undo")" || true
      rm -f "$loans/$key.undo"
    fi
    if [ ! -f "$loans/$key.undo" ]; then
      "$@" >"$loans/$key.undo.new" && [ -s "$loans/$key.undo.new" ] || {
        rm -f "$loans/$key.undo.new"
        return 1
      }
      mv "$loans/$key.undo.new" "$loans/$key.undo"
    fi
    echo "$me" >>"$loans/$key.holders"
  }
  # give_back <key>: the last holder takes the loan back.
  give_back() {
    local key=$1
    [ -f "$loans/$key.holders" ] || return 0
    grep -vxF "$me" "$loans/$key.holders" >"$loans/$key.holders.new" || true
    mv -f "$loans/$key.holders.new" "$loans/$key.holders"
    live_holders "$key"
    if [ ! -s "$loans/$key.holders" ] && [ -f "$loans/$key.undo" ]; then
      bash -c "$(cat "$loans/$key.undo")" || true
      rm -f "$loans/$key.undo" "$loans/$key.holders"
    fi
  }
  loan_key() { printf '%s' "$1" | sha256sum | cut -c1-32; }
  # lend_passage <folder>: an access-list entry that lets the account (and
  # only it) pass, where it may not; prints how to take it back.
  lend_passage() {
    local folder=$1
    runuser -u "$account" -- test -x "$folder" && return 0
    # A folder without an access list of its own gets none back at the end.
    if [ -z "$(getfacl --skip-base --absolute-names "$folder" 2>/dev/null)" ]; then
      setfacl -m "u:$account:x" "$folder" && printf 'setfacl -b %q\n' "$folder"
    else
      setfacl -m "u:$account:x" "$folder" && printf 'setfacl -x %q %q\n' "u:$account" "$folder"
    fi
  }
  # lend_manifest: `cmake --install` writes its list of the installed files
  # into the build folder.
  lend_manifest() {
    local owner
    owner=$(stat -c %u:%g "$build")
    touch "$manifest" && chown "$uid:$gid" "$manifest" && printf 'chown %q %q\n' "$owner" "$manifest"
  }
  cleanup_account() {
    local point key
    for key in "${taken[@]}"; do
      with_loans give_back "$key"
    done
    for point in "${mounts[@]}"; do
      umount -l "$point" 2>/dev/null || true
    done
    rm -rf "$work"
    [ -d "$CORVANE_E2E_ARTIFACTS" ] && chown -R "$(stat -c %u:%g "$root")" "$CORVANE_E2E_ARTIFACTS"
    return 0
  }
  trap cleanup_account EXIT
  mount_tmpfs() {
    mkdir "$1"
    mount -t tmpfs -o "$2" corvane-e2e "$1" && mounts+=("$1")
  }

  # The account must reach the repository and the build folder: a folder on
  # the way that it may not enter (a clone under /root) lets it pass, and only
  # it, until the last run that needs it ends.
  let_account_pass() {
    local path=$1 folder="" key
    local -a pieces
    IFS=/ read -ra pieces <<<"${path#/}"
    for piece in "${pieces[@]}"; do
      folder="$folder/$piece"
      [ -d "$folder" ] || break
      key=$(loan_key "passage:$account:$folder")
      if [[ " ${taken[*]} " == *" $key "* ]]; then continue; fi
      if with_loans take_loan "$key" lend_passage "$folder"; then taken+=("$key"); fi
    done
  }
  let_account_pass "$root"
  let_account_pass "$build"
  key=$(loan_key "manifest:$account:$manifest")
  if with_loans take_loan "$key" lend_manifest; then taken+=("$key"); fi

  home="$work/home"
  mkdir -m 700 "$home"
  chown "$uid:$gid" "$home"
  rm -rf "$CORVANE_E2E_ARTIFACTS"
  mkdir -p "$CORVANE_E2E_ARTIFACTS"
  chown "$uid:$gid" "$CORVANE_E2E_ARTIFACTS"
  # The service signs updates with the build's local key, which only its owner may read.
  if [ -d "$build/local-updater" ]; then
    cp -r "$build/local-updater" "$work/local-updater"
    chown -R "$uid:$gid" "$work/local-updater"
    passed+=("CORVANE_LOCAL_UPDATER_DIR=$work/local-updater")
  fi
  # The tests' temporary files go to a folder of the run's own: what is left
  # there when the run ends, a test left behind, and the run fails.
  mkdir "$work/tmp"
  chown "$uid:$gid" "$work/tmp"
  passed+=("TMPDIR=$work/tmp")
  # The account's runtime folder, which keeps Wine's servers out of /tmp.
  source "$root/scripts/runtime-dir.sh"
  make_runtime_dir "$uid" "$gid"
  # Xvfb makes its socket in this folder, which only root may create.
  mkdir -p /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix

  # The mounts an ordinary account may not make: small file systems of its
  # own for the install base to move to, and a copy of the launcher in a
  # folder on a read-only file system.
  if mount_tmpfs "$work/tmpfs-16m" "size=16m,mode=0755,uid=$uid,gid=$gid"; then
    passed+=("CORVANE_E2E_TMPFS_16M=$work/tmpfs-16m")
  fi
  if mount_tmpfs "$work/tmpfs-1m" "size=1m,mode=0755,uid=$uid,gid=$gid"; then
    passed+=("CORVANE_E2E_TMPFS_1M=$work/tmpfs-1m")
  fi
  launcher=${CORVANE_E2E_LAUNCHER:-$build/corvane-launcher}
  if [ -f "$launcher" ] && mount_tmpfs "$work/read-only" "size=256m,mode=0755"; then
    cp "$launcher" "$work/read-only/corvane-launcher"
    chmod 755 "$work/read-only/corvane-launcher"
    mount -o remount,ro "$work/read-only" && passed+=("CORVANE_E2E_READ_ONLY_LAUNCHER=$work/read-only/corvane-launcher")
  fi
  # What the caller set for the tests goes on; the session does not, the
  # account starts one of its own.
  while IFS='=' read -r name _; do
    case $name in
      CORVANE_TEST_SESSION*) ;;
      CORVANE_*) passed+=("$name=${!name}") ;;
    esac
  done < <(env -0 | tr '\0' '\n' | grep -E '^CORVANE_[A-Z0-9_]*=' || true)
  cd "$root"
  status=0
  runuser -u "$account" -- env -i PATH="$PATH" LANG="${LANG:-C.UTF-8}" TERM="${TERM:-dumb}" \
    HOME="$home" USER="$account" LOGNAME="$account" SHELL=/bin/sh "${passed[@]}" \
    bash -c 'umask 002 && exec "$@"' e2e "$root/e2e/run.sh" "$build" "$@" || status=$?
  left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -printf '  %f\n' | sort)
  if [ -n "$left" ]; then
    echo "the end-to-end tests left these behind in their temporary folder ($work/tmp):" >&2
    echo "$left" >&2
    # What is in them tells which test left them.
    find "$work/tmp" -mindepth 2 -maxdepth 4 -printf '  %P (%TT)\n' 2>/dev/null | sort | head -n 40 >&2
    status=1
  fi
  exit $status
fi

if [ "${CORVANE_TEST_SESSION:-}" != inner ]; then
  exec "$root/scripts/with-test-session.sh" "$0" "$build" "$@"
fi

export CORVANE_E2E_LAUNCHER=${CORVANE_E2E_LAUNCHER:-$build/corvane-launcher}
mkdir -p "$CORVANE_E2E_ARTIFACTS"
find "$CORVANE_E2E_ARTIFACTS" -mindepth 1 -delete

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

# CORVANE_E2E_FILES names the test files to run (file names in e2e/tests),
# CORVANE_E2E_EXCEPT those to leave out; by default every file runs.
files=()
for file in "$root"/e2e/tests/*.test.js; do
  name=${file##*/}
  if [ -n "${CORVANE_E2E_FILES:-}" ] && [[ " $CORVANE_E2E_FILES " != *" $name "* ]]; then continue; fi
  if [[ " ${CORVANE_E2E_EXCEPT:-} " == *" $name "* ]]; then continue; fi
  files+=("$file")
done
[ ${#files[@]} -gt 0 ] || { echo "no end-to-end test file is left to run" >&2; exit 1; }

status=0
node --test --test-concurrency=1 "$@" "${files[@]}" || status=$?
if [ $status -ne 0 ]; then
  echo "service log: $(wc -l <"$work/service.log") lines" >&2
  tail -n 20 "$work/service.log" >&2
fi
exit $status
