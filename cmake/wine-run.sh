#!/bin/sh
# Runs a Windows program under Wine, for CTest, in a Wine prefix of the build's own.
#   wine-run.sh <prefix> <program.exe> [arguments...]
#   wine-run.sh <prefix> --start-session | --end-session
# A Wine server outlives its last program by a few seconds and then shuts down; a program that
# starts just then can meet a server on its way out. So CTest runs the tests in one session (the
# fixture in tests/CMakeLists.txt): its server stays from the first test to the last.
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

# Starts the session's processes with a program of no interest, apart from the test's output:
# CTest waits for every process that holds a test's output.
start_session_processes() {
  log="$prefix.start.log"
  if ! wine cmd.exe /c exit </dev/null >"$log" 2>&1; then
    echo "Wine could not start cmd.exe in $prefix:" >&2
    cat "$log" >&2
    exit 1
  fi
}

case "$1" in
--start-session)
  # The server that listing the tests left, or one that a run cut short left, gives way to one
  # that stays until --end-session.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    echo "another Wine server started in $prefix meanwhile" >&2
    exit 1
  fi
  start_session_processes
  ;;
--end-session)
  # Nothing to end when the server is gone already, as at a repeated cleanup.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  # Outside a session (listing the tests, a run by hand) a server is started here for the
  # program and the ones that follow it at once.
  if wineserver -p5 </dev/null >/dev/null 2>&1; then
    start_session_processes
  fi
  exec wine "$@"
  ;;
esac
