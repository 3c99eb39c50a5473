#!/bin/sh
# The end-to-end tests of the console the installer shares with the shell that started it
# (SharedConsole*: the installer's and the packing tool's). Wine gives a program a console that keeps its mode only when it starts on a
# terminal: script(1) gives it one. The tests' report goes to a file, apart from the console
# they look at; a test skipped for want of a console fails the run.
#   shared_console_test.sh <report file> <command that runs install_tests...>
set -eu
report=$1
shift
command=""
for word in "$@"; do command="$command '$word'"; done
status=0
script -qec "exec $command --gtest_filter='SharedConsole*' >'$report' 2>&1" /dev/null \
  </dev/null >/dev/null || status=$?
cat "$report"
if grep -q '^\[  SKIPPED \]' "$report"; then
  echo "skipped: no console"
  exit 1
fi
exit "$status"
