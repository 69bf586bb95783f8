#!/bin/sh
# The cross build's test runner (CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-run.sh PREFIX DLL_DIR WINE WINESERVER PROGRAM [ARGUMENT...]
# runs the Windows PROGRAM under WINE in the Wine prefix PREFIX (made on first
# use), headless and quiet, with DLL_DIR on the program's DLL search path.
# The exit status is the program's.
set -eu
prefix=$1
dll_dir=$2
wine=$3
wineserver=$4
shift 4

export WINEPREFIX="$prefix"
# No debug channels, no Mono or Gecko installers, no desktop menu entries.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's drive Z: is the Unix root, so Z: followed by the absolute Unix path
# names the same folder.
export WINEPATH="Z:$dll_dir"
# Headless: no window system, whatever the calling shell has.
unset DISPLAY WAYLAND_DISPLAY

# The first program of a Wine session starts the server and the session's
# background processes (services, devices, the desktop); made by a test,
# they would inherit its output pipes and keep them open after it has ended,
# and ctest and the test discovery would wait for them. So the session is
# brought up here, once, with its output going nowhere: the server detached
# and kept for a while after its last client, so that the next test finds
# it, and the prefix made or booted by wineboot. A lock beside the prefix
# lets concurrent runs wait for the one that does it; what is started here
# must not inherit the lock, or it would hold it for as long as it runs.
(
  flock 9
  if "$wineserver" -p20 </dev/null >/dev/null 2>&1 9>&- || [ ! -e "$prefix/.booted" ]; then
    if ! "$wine" wineboot.exe </dev/null >/dev/null 2>&1 9>&-; then
      echo "wine-run.sh: Wine could not boot the prefix $prefix" >&2
      exit 1
    fi
    : >"$prefix/.booted"
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
