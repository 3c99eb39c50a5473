#!/bin/sh
# Runs a Windows program under Wine, for CTest, in a Wine prefix of the build's own.
#   wine-run.sh <prefix> <program.exe> [arguments...]
set -e
# Wine refuses a prefix that another user owns, as happens when root (in CI) and a developer
# share a build folder: each user gets a prefix of their own.
prefix=$(realpath -m "$1")-$(id -u)
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
# A Western locale, so that Wine's ANSI code page (1252) cannot hold the Japanese and Chinese
# names: one that went through it would come out as question marks.
export LC_ALL=C.UTF-8
if [ ! -e "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -e "$prefix/.ready" ]; then
      # No Mono or Gecko: nothing here needs them, and their installers would ask.
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
# The Wine session (its server and services) outlives the program by a few seconds. Started
# here, apart from the program's output, it serves the tests that follow at once, and CTest,
# which waits for every process holding a test's output, does not wait for it.
if wineserver -p5 </dev/null >/dev/null 2>&1; then
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
exec wine "$@"
