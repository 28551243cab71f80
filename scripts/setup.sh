#!/usr/bin/env bash
# Installs the Debian packages that Pelmora needs. Idempotent and non-interactive; run as root on
# Debian 12. `setup.sh run` installs what building and running the program needs
# (scripts/run.sh); `setup.sh` or `setup.sh test` adds what the whole test suite needs
# (scripts/test.sh). Says what it installs, and nothing when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-test}
case "$what" in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# Building the tree (its configure step also finds GoogleTest and Google Benchmark) and running
# the program on the stand-in page, under Xvfb and a session bus of its own when headless.
run_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libtgowt-dev libboost1.81-dev libboost-url1.81-dev libssl-dev
  libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev libfmt-dev
  libc-ares-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libpng-dev libzip-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev libstb-dev
  xvfb xauth dbus at-spi2-core fonts-dejavu-core
  python3 python3-gi gir1.2-gtk-3.0 python3-pyatspi xdotool x11-utils iproute2
)
# The tests beyond that: the window manager and dialogs of the end-to-end tests, signatures for
# the updater's, the fuzz targets, and the Windows build under Wine.
test_packages=(
  openbox wmctrl gdb minisign openssl xfce4-panel
  clang libclang-rt-14-dev afl++
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3-pefile
)

packages=("${run_packages[@]}")
if [ "$what" = test ]; then packages+=("${test_packages[@]}"); fi

# The Windows build's libraries: zlib as Debian builds it for mingw-w64, the others built from
# Debian's source packages by scripts/windows-libraries.sh, which needs their source lines and
# dpkg-source that unpacks them, and the autotools that libsodium's source needs.
windows_library_packages=(libz-mingw-w64-dev dpkg-dev autoconf automake libtool)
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
if [ "$what" = test ]; then
  packages+=("${windows_library_packages[@]}")
  add_debian_source_lines
fi

declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

apt_updated=false
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if ! $apt_updated; then apt-get update -qq; apt_updated=true; fi
  apt-get install -y -qq --no-install-recommends "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_install "${missing[@]}"
elif [ "$sources_added" = 1 ]; then
  # The source lines are new: apt-get source needs their index.
  apt-get update -qq
fi

# Node.js, for the test room server and the stand-in page: the version the room server's
# package.json asks for (its livekit-server-sdk needs 19 or later). Debian 12 ships 18, so a
# machine without a recent enough one gets it from NodeSource's Debian repository.
node_wanted=$(sed -n 's/.*"node": *">=\([0-9]*\)".*/\1/p' testing/room-server/package.json)
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt "$node_wanted" ] || ! command -v npm >/dev/null; then
  echo "setup: installing Node.js $node_wanted from NodeSource (Debian 12 has Node.js 18)"
  apt_install curl gnupg
  mkdir -p /etc/apt/keyrings
  curl -fsSL https://deb.nodesource.com/gpgkey/nodesource-repo.gpg.key |
    gpg --dearmor --yes -o /etc/apt/keyrings/nodesource.gpg
  echo "deb [signed-by=/etc/apt/keyrings/nodesource.gpg] https://deb.nodesource.com/node_$node_wanted.x nodistro main" \
    >/etc/apt/sources.list.d/nodesource.list
  apt_updated=false
  apt_install nodejs
fi
