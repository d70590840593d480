#!/usr/bin/env bash
# Checks a Debian package of the launcher:
#   packaging/check-deb.sh <package.deb> <build-folder it was made in>
# Its control fields (name, version, Depends naming the runtime, Recommends
# naming Wine's 32-bit half), its files
# (the program, desktop entry, metadata, icons, copyright file and changelog,
# all under /usr, nothing of the tests), that the program does not depend on
# the build folder, and Debian's own checks (lintian): no error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
build=$(cd "$2" && pwd)
failures=0
fail() {
  echo "check-deb: $*" >&2
  failures=$((failures + 1))
}

field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = corvane-launcher ] || fail "Package is '$(field Package)'"
version=$(sed -n 's/^project(corvane_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"

# Each runtime package must be named in Depends (alone or in an alternative).
depends=$(field Depends)
for package in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsodium23 libsecret-1-0 libicu72 libbrotli1 \
  7zip wine wine64 xdg-utils iputils-ping; do
  tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g' | grep -qx "$package" || fail "Depends lacks $package: $depends"
done

# Wine's 32-bit half is recommended: 32-bit games and installers need it,
# and a package cannot depend on what only an added architecture offers.
recommends=$(field Recommends 2>/dev/null || true)
tr ',|' '\n\n' <<<"$recommends" | sed 's/(.*//; s/ //g' | grep -qx wine32 || fail "Recommends lacks wine32: $recommends"

# The files: exactly the install layout, under /usr.
expected=$(cat <<LIST
./usr/bin/corvane-launcher
./usr/share/applications/com.corvane.launcher.desktop
./usr/share/doc/corvane-launcher/changelog.gz
./usr/share/doc/corvane-launcher/copyright
./usr/share/icons/hicolor/128x128/apps/com.corvane.launcher.png
./usr/share/icons/hicolor/16x16/apps/com.corvane.launcher.png
./usr/share/icons/hicolor/256x256/apps/com.corvane.launcher.png
./usr/share/icons/hicolor/32x32/apps/com.corvane.launcher.png
./usr/share/icons/hicolor/48x48/apps/com.corvane.launcher.png
./usr/share/icons/hicolor/64x64/apps/com.corvane.launcher.png
./usr/share/metainfo/com.corvane.launcher.metainfo.xml
LIST
)
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the files differ from the install layout:
$(diff <(echo "$expected") <(echo "$files") || true)"
outside=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
program="$work/usr/bin/corvane-launcher"
# Nothing of the build folder in the program: no run path, no resource path.
if strings -a "$program" | grep -F -- "$build" >"$work/hits"; then
  fail "the program names the build folder $build: $(head -3 "$work/hits")"
fi
if readelf -d "$program" | grep -E 'RPATH|RUNPATH' >"$work/hits"; then
  fail "the program has a run path: $(cat "$work/hits")"
fi
# Stripped, and a release build: the community service hosts are the release ones.
file "$program" | grep -q 'stripped' && ! file "$program" | grep -q 'not stripped' || fail "the program is not stripped"
grep -q 'launcher-api.corvane.invalid' "$program" || fail "the program does not carry the release hosts"
if grep -q '127.0.0.1:47811' "$program"; then fail "the program carries the local service's hosts"; fi

desktop-file-validate "$work/usr/share/applications/com.corvane.launcher.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=/usr/bin/corvane-launcher' "$work/usr/share/applications/com.corvane.launcher.desktop" ||
  fail "the desktop entry does not start /usr/bin/corvane-launcher"
appstreamcli validate --no-net "$work/usr/share/metainfo/com.corvane.launcher.metainfo.xml" >"$work/appstream" ||
  fail "appstreamcli validate: $(cat "$work/appstream")"

# The copyright file and the changelog as Debian's policy asks, among the rest
# of what lintian checks; its warnings are shown, its errors fail.
if ! lintian --fail-on error "$deb" >"$work/lintian" 2>&1; then
  fail "lintian: $(cat "$work/lintian")"
elif [ -s "$work/lintian" ]; then
  cat "$work/lintian" >&2
fi

if [ $failures -ne 0 ]; then
  echo "check-deb: $failures problem(s) in $deb" >&2
  exit 1
fi
echo "check-deb: $deb is sound ($(field Installed-Size) KiB installed; Depends: $depends)"
