#!/bin/sh
# The installer's records on a console, under Wine: script(1) gives Wine a terminal, Wine gives
# the program a console for it, and the Japanese name in the record must reach the terminal as
# the same UTF-8, which it would not if the bytes went through the console's code page. The
# colours reach it as the console's own: Wine's console passes on the characters of a colour
# sequence written to it as text of the line, and draws them as such in its window, so the
# installer sets the console's colours instead, which Wine's console gives the terminal as
# sequences of its own.
#   console_test.sh <game folder> <command that runs the installer...>
set -eu
game=$1
shift
rm -rf "$game"
mkdir -p "$game/www/img/pictures/はい.png"  # a folder where the picture should go
: >"$game/Game.exe"
cd "$game"

command=""
for word in "$@"; do command="$command '$word'"; done
# A wide terminal, so that Wine's console does not wrap the lines; no input, so the key wait
# ends at once.
status=0
output=$(script -qec "stty cols 500; exec $command </dev/null" /dev/null </dev/null) || status=$?

esc=$(printf '\033') bel=$(printf '\007')
# Wine's console hides and shows the cursor around each write, ends lines with CR CR LF, draws a
# blank at the end of a line as "erase to the end of the line" and one between two words in the
# console's own colours as a move of the cursor over it, and passes the window's title on as the
# terminal's (the installer's progress, then the title back). Its colours are ESC [ 3x m, and
# ESC [ m for the console's own. The stack below the error line is checked by the end-to-end
# tests: here its first line shows that it is there.
seen=$(printf '%s' "$output" | sed -e "s/$esc\[?25[lh]//g" -e 's/\r//g' -e "s/$esc\[K//g" \
  -e "s/$esc\[1C/ /g" -e "s/$esc\]0;[^$bel]*$bel//g" \
  -e "s/$esc\[36m[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$esc\[m/TIME/g" |
  sed -n '1,2p;$p')
expected="TIME $esc[31mERROR$esc[m [Installer] Failed to write patch file: はい.png open www\\img\\pictures\\はい.png: Access denied.
installer::releaseFile
TIME $esc[34mINFO$esc[m [Installer] Press any key to exit..."

if [ "$seen" != "$expected" ] || [ "$status" != 1 ]; then
  echo "exit code $status, output:"
  printf '%s\n' "$seen" | od -c
  echo "expected exit code 1 and:"
  printf '%s\n' "$expected" | od -c
  exit 1
fi
