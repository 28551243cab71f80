#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and scripts/run.sh need.
# Idempotent and non-interactive; run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev afl++
  libtgowt-dev libboost1.81-dev libboost-url1.81-dev libssl-dev
  libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev libfmt-dev
  libc-ares-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libpng-dev libzip-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus minisign fonts-dejavu-core
  python3-gi gir1.2-gtk-3.0 python3-pyatspi at-spi2-core xdotool wmctrl openbox x11-utils iproute2 gdb
  nodejs npm openssl python3
  libfreetype-dev libstb-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3-pefile
)

# The Windows build's libraries: zlib as Debian builds it for mingw-w64, the others built from
# Debian's source packages by scripts/windows-libraries.sh, which needs their source lines and
# dpkg-source that unpacks them, and the autotools that libsodium's source needs.
windows_library_packages=(libz-mingw-w64-dev dpkg-dev autoconf automake libtool)
packages+=("${windows_library_packages[@]}")
add_debian_source_lines() {
  local list=/etc/apt/sources.list.d/quintell-deb-src.sources
  [ -f "$list" ] && return
  cat >"$list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  sources_added=1
}
sources_added=0
add_debian_source_lines

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may carry its own Node.js outside Debian's packaging; keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs}"); missing=("${missing[@]/#npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ ${#filtered[@]} -gt 0 ] || [ "$sources_added" = 1 ]; then
  echo "setup: installing ${filtered[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#filtered[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${filtered[@]}"
  fi
fi
