#!/usr/bin/env bash
# Installs what the launcher needs to build, run and test on Debian 12:
# Debian packages (apt-get, through sudo when not root) and the npm packages
# of each Node workspace (npm ci, only when its lock file changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy-16
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev zlib1g-dev libbrotli-dev
  libsodium-dev libsecret-1-dev libicu-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  7zip brotli minisign openssl iputils-ping xdg-utils x11-apps
  wine wine64 mingw-w64
  xvfb xauth x11-utils x11-xserver-utils xdotool xclip imagemagick
  dbus dbus-x11 gnome-keyring libsecret-tools acl
  desktop-file-utils appstream dpkg-dev file binutils lintian
)
# wine32 is Wine's 32-bit half, which 32-bit games and most dependency
# installers need; Debian builds it for i386 only, so that architecture is
# added first. A kernel without IA-32 emulation runs no 32-bit program, and
# there wine32 would only break `wine` (Debian's wrapper prefers it), so it is
# left out. mingw-w64 brings both the x86_64 and the i686 compilers.
if "$root/scripts/runs-i386.sh"; then
  packages+=(wine32:i386)
elif ! dpkg-query -W -f='${db:Status-Status}' wine32:i386 2>/dev/null | grep -qx installed; then
  echo "This kernel runs no 32-bit programs (no IA-32 emulation): wine32 is left out, and 32-bit Windows programs cannot run here." >&2
fi
# The machine's own Node.js (20) serves the front-end; Debian's is only a fallback.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing Debian packages: ${missing[*]}"
  if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci again only when the lock file differs from the one last installed.
# (the front-end's packages are installed by its CMake build step; the
# repository's own are the formatter and linters)
for workspace in . tools/community-service e2e; do
  dir="$root/$workspace"
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.corvane-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "Installing npm packages in $workspace"
    (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
