#!/usr/bin/env bash
# Builds the Windows build's libraries from Debian 12's source packages with mingw-w64: static
# libraries only, without their tools, documentation or tests, into one prefix.
#   scripts/windows-libraries.sh <prefix>
# Each library is built once per version and flags: a stamp in the prefix names both, and a
# later run with the same stamp reuses what is there. Needs the source lines that
# scripts/setup.sh adds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "${1:?usage: windows-libraries.sh <prefix>}")
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32

# The Debian 12 versions. apt keeps only the newest version of a suite: when a security update
# replaces one of these, the newest revision of the same upstream version is built instead (and
# the version here is raised to it).
declare -A versions=(
  [brotli]=1.0.9-2
  [libsodium]=1.0.18-1+deb12u1
  [libzip]=1.7.3-1
  [curl]=7.88.1-10+deb12u15
)
cflags="-O2 -g0"

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="$cflags"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)

build_brotli() {
  # Only the three libraries; the command-line tool is not needed.
  cmake -S . -B build "${cmake_common[@]}" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=ON
  cmake --build build -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$prefix/lib" "$prefix/include"
  cp build/libbrotli{common,dec,enc}-static.a "$prefix/lib/"
  cp -r c/include/brotli "$prefix/include/"
}

build_libsodium() {
  # Debian's source carries no generated configure script.
  autoreconf -fi >/dev/null 2>&1
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking \
    CFLAGS="$cflags" >/dev/null
  make -j "$jobs" -C src/libsodium install >/dev/null
}

build_libzip() {
  # zlib is Debian's own mingw-w64 build (libz-mingw-w64-dev); no other compression, no encryption.
  cmake -S . -B build "${cmake_common[@]}" \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
  cmake --build build -j "$jobs" --target install
}

build_curl() {
  # HTTP and HTTPS only, with Windows' own TLS (Schannel) and certificate store.
  cmake -S . -B build "${cmake_common[@]}" \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_INSTALL=OFF
  cmake --build build -j "$jobs" --target install
}

mkdir -p "$prefix/stamps"
for name in brotli libsodium libzip curl; do
  version=${versions[$name]}
  stamp="$prefix/stamps/$name-$version-$(echo "$cflags $(declare -f "build_$name")" | sha256sum | cut -c1-12)"
  [ -f "$stamp" ] && continue
  start=$SECONDS
  work=$(mktemp -d /tmp/quintell-windows-$name.XXXXXX)
  (
    cd "$work"
    # Into a private folder that apt's own user cannot write to: apt downloads as root here.
    # A security update takes the pinned revision off the mirror: then the newest Debian 12
    # revision of the same upstream version is taken, and a different upstream version fails.
    if ! apt-get source -qq -o APT::Sandbox::User=root --download-only --only-source "$name=$version" >/dev/null 2>&1; then
      apt-get source -qq -o APT::Sandbox::User=root --download-only --only-source "$name" >/dev/null
      dsc=$(ls "$name"_*.dsc)
      got=$(sed -n 's/^Version: //p' "$dsc")
      if [ "${got%%-*}" != "${version%%-*}" ]; then
        echo "windows-libraries: $name $version is gone and Debian 12 now has $got" >&2
        exit 1
      fi
      echo "windows-libraries: $name $version is gone from the mirror; building $got"
    fi
    # apt has checked the files against the signed index; dpkg-source's own signature check has
    # no Debian keyring here to check with.
    dpkg-source -x "$name"_*.dsc src >/dev/null 2>&1
    cd src
    "build_$name"
  )
  rm -rf "$work"
  rm -f "$prefix/stamps/$name-"*
  touch "$stamp"
  echo "windows-libraries: $name $version built in $((SECONDS - start)) s"
done
