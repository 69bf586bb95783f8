#!/usr/bin/env bash
# Cross-builds the codec libraries of the Windows plug-ins for mingw-w64:
# libopus and a decoder-only FFmpeg (libavcodec, libswresample, libavutil),
# static, from Debian's source packages of the versions that the Linux build
# links. docs/dependencies.md says where they come from and how to move the
# pins.
#
#   cmake/third-party/build-mingw-deps.sh [BUILD_DIR]
#
# BUILD_DIR (default build/third-party) gets a private apt configuration
# (apt/: its own sources.list with deb-src entries, lists and cache; the
# machine's sources stay as they are), the unpacked sources (src/) and the
# build folders (work/), and the link mingw-deps to the installed result:
# include/, lib/*.a and lib/pkgconfig/*.pc, which the mingw toolchain file
# reads through PKG_CONFIG_LIBDIR. The result is built once per version
# stamp (the pinned versions, the compiler's version and this script's
# content) and kept in the cache folder
#   ${VANTU_MINGW_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantu/mingw-deps}/<stamp>
# outside the clone, so that a fresh clone on the same machine reuses it:
# with it present, the script only links it and downloads nothing.
# VANTU_MINGW_DEPS_CACHE=none (or no HOME) keeps the result inside
# BUILD_DIR instead. VANTU_JOBS: the parallel jobs of the builds (default:
# the number of cores).
set -euo pipefail

# The pins: Debian's source versions, those of the installed libopus-dev
# and libavcodec-dev of the Linux build (dpkg-query -W libopus-dev
# libavcodec-dev).
OPUS_VERSION=1.3.1-3
FFMPEG_VERSION=7:5.1.9-0+deb12u1

TRIPLE=x86_64-w64-mingw32
CC=$TRIPLE-gcc-posix
# Where the source packages come from: the machine's Debian release, from
# Debian's archive (or a mirror of it), checked against the archive key.
CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
MIRROR=${VANTU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${VANTU_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(mkdir -p "${1:-$root/build/third-party}" && cd "${1:-$root/build/third-party}" && pwd)
jobs=${VANTU_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "== mingw-deps: $*"; }
fail() { echo "mingw-deps: $*" >&2; exit 1; }

command -v "$CC" >/dev/null || fail "no $CC (Debian package g++-mingw-w64-x86-64-posix)"
for tool in nasm dpkg-source make pkg-config; do
  command -v "$tool" >/dev/null || fail "no $tool (./run test installs what is missing)"
done

# The Linux build links the installed packages; the Windows build should
# decode with the same code.
for pin in "libopus-dev $OPUS_VERSION" "libavcodec-dev $FFMPEG_VERSION"; do
  set -- $pin
  installed=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)
  if [ -n "$installed" ] && [ "$installed" != "$2" ]; then
    echo "mingw-deps: warning: $1 is $installed here, the Windows build pins $2" \
         "(docs/dependencies.md: moving the pins)" >&2
  fi
done

stamp="opus-$OPUS_VERSION-ffmpeg-${FFMPEG_VERSION#*:}-$( { cat "$0"; "$CC" --version | head -1; } |
        sha256sum | cut -c1-12)"
default_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${VANTU_MINGW_DEPS_CACHE:-${default_cache:+$default_cache/vantu/mingw-deps}}
if [ -z "$cache" ] || [ "$cache" = none ]; then
  cache=$build/installed
fi
prefix=$cache/$stamp
link=$build/mingw-deps

use_result() {
  ln -sfn "$prefix" "$link.new"
  mv -T "$link.new" "$link"
  say "$stamp in $prefix"
}

mkdir -p "$cache"
# One build at a time per cache; a second run waits and then finds it.
exec 9>"$cache/.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
  use_result
  exit 0
fi
# What an interrupted build left.
rm -rf "$cache"/*.partial

# --- The sources, through a private apt configuration -----------------------
[ -n "$CODENAME" ] || fail "cannot tell the Debian release from /etc/os-release"
[ -r "$KEYRING" ] || fail "no $KEYRING (Debian package debian-archive-keyring)"
apt_dir=$build/apt
mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" \
         "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat >"$apt_dir/etc/sources.list" <<SOURCES
deb-src [signed-by=$KEYRING] $MIRROR $CODENAME main
deb-src [signed-by=$KEYRING] $MIRROR $CODENAME-updates main
deb-src [signed-by=$KEYRING] $SECURITY_MIRROR $CODENAME-security main
SOURCES
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Acquire::AllowInsecureRepositories=false"
  -o "Acquire::AllowDowngradeToInsecureRepositories=false"
)
src=$build/src
mkdir -p "$src"
# As root, apt downloads as its own user '_apt': it needs to write there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$src"
fi

say "apt-get update (deb-src of $CODENAME, private lists in $apt_dir)"
apt-get "${apt_options[@]}" -q update
fetch() {  # fetch PACKAGE VERSION: the unpacked, patched source folder
  local package=$1 version=$2 upstream
  upstream=${version#*:}
  upstream=${upstream%-*}
  if [ ! -e "$src/$package-$upstream/.unpacked-$version" ]; then
    rm -rf "${src:?}/$package-$upstream"
    say "apt-get source $package=$version" >&2
    (cd "$src" && apt-get "${apt_options[@]}" -q source "$package=$version" >/dev/null) ||
      fail "cannot fetch the source package $package=$version (docs/dependencies.md: moving the pins)"
    : >"$src/$package-$upstream/.unpacked-$version"
  fi
  echo "$src/$package-$upstream"
}
opus_src=$(fetch opus "$OPUS_VERSION")
ffmpeg_src=$(fetch ffmpeg "$FFMPEG_VERSION")

# --- The builds --------------------------------------------------------------
staging=$prefix.partial
rm -rf "$staging"
mkdir -p "$staging"
work=$build/work
rm -rf "$work"
mkdir -p "$work/opus" "$work/ffmpeg"

# libopus with its own build system (autotools), as Debian configures it for
# amd64 (floating point, run-time CPU detection of the SSE4.1 and AVX code),
# the static library only. Without the stack protector and _FORTIFY_SOURCE,
# whose checks mingw-w64 takes from libssp (the DLL, or a static copy that
# every user would have to link).
say "libopus $OPUS_VERSION: configure and build"
(
  cd "$work/opus"
  "$opus_src/configure" --host=$TRIPLE --prefix="$staging" CC="$CC" \
    --enable-static --disable-shared --disable-doc --disable-extra-programs \
    --disable-stack-protector CPPFLAGS=-D_FORTIFY_SOURCE=0 >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
  make -j"$jobs" >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
  make install >>make.log 2>&1
)

# FFmpeg: everything off (programs, documentation, the network, every
# component and autodetected library) but the decoders that the avcodec
# plug-in finds with avcodec_find_decoder, libswresample and libavutil.
# Where FFmpeg has two decoders for one codec id, the one that
# avcodec_find_decoder returns first in a full build, as Debian's, is built:
# mp2 (fixed point) and mp3float, aac (floating point). Win32 threads,
# which its one-time initialisations need; nasm for the x86 assembly.
say "FFmpeg $FFMPEG_VERSION (decoders only): configure and build"
decoders=aac,mp2,mp3float,adpcm_g722,adpcm_g726,adpcm_g726le,pcm_alaw,pcm_mulaw,pcm_s16be,pcm_s16le
(
  cd "$work/ffmpeg"
  "$ffmpeg_src/configure" --prefix="$staging" \
    --target-os=mingw32 --arch=x86_64 --cross-prefix=$TRIPLE- --cc="$CC" \
    --pkg-config=pkg-config --x86asmexe=nasm \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-network \
    --disable-everything --disable-autodetect --enable-w32threads \
    --disable-avformat --disable-avdevice --disable-avfilter --disable-swscale \
    --disable-postproc --enable-swresample \
    --enable-decoder="$decoders" >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
  make -j"$jobs" >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
  make install >>make.log 2>&1
)

# The .pc files name their folders relative to themselves, so that the
# result can be linked or copied anywhere; libtool's archives, which name
# them absolutely, are not needed.
for pc in "$staging"/lib/pkgconfig/*.pc; do
  sed -i -e "s|^prefix=.*|prefix=\${pcfiledir}/../..|" -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
    -e "s|^includedir=.*|includedir=\${prefix}/include|" "$pc"
done
rm -rf "$staging/share" "$staging"/lib/*.la
{
  echo "opus $OPUS_VERSION"
  echo "ffmpeg $FFMPEG_VERSION"
  echo "ffmpeg decoders $decoders"
  "$CC" --version | head -1
} >"$staging/VERSIONS"
: >"$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
rm -rf "$work"
use_result
