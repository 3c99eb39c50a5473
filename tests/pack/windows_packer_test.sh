#!/bin/sh
# The Windows tool under Wine and the Linux tool, on the same patch folders: the same findings,
# line for line, the same exit, and where they pack, the same installer byte for byte.
#   windows_packer_test.sh <work folder> <checks fixture> <Linux pack_installer>
#                          <pack_installer.exe> <installer_stub.exe> <runner...>
set -eu
work=$1 checks=$2 linux_tool=$3 windows_tool=$4 stub=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Patch folders laid out wrong: a level too high, the www folder itself, the whole game with
# and without the player's saves; and one with a symbolic link to a folder, which Wine shows
# the Windows tool as a reparse point.
files() {
  for file in "$@"; do
    mkdir -p "$(dirname "$file")"
    printf '%s' "$file" >"$file"
  done
}
files high/MyPatch/www/data/System.json high/MyPatch/readme.txt
files low/data/System.json low/img/pictures/a.png
files game/Game.exe game/nw.dll game/locales/ja.pak game/package.json \
  game/www/data/System.json game/www/save/file1.rpgsave
files runtime/nw.dll runtime/www/data/System.json
files linked/www/data/System.json elsewhere/pictures/a.png
ln -s ../../elsewhere/pictures linked/www/pictures
# Wine shows no other link as Windows would: a link to a file is the file, links in a loop are
# left out of their folder's listing, and CreateSymbolicLinkW makes nothing; on Windows both are
# reparse points, which the Windows tool reads as links as the Linux tool does. The Linux tool's
# refusals of them are the native tests'.

# A patch with no file, and one that holds www's contents without www.
mkdir -p empty/nothing
files contents/data/System.json contents/img/a.png

# The Windows tool sees the build machine's files through Wine's drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# Its lines and paths written the Linux way, whether a backslash in a path is shown escaped or
# not.
linux_paths() { tr -d '\r' | sed -e 's/\\\\/\\/g' -e 's/Z:\\/\//g' -e 's/\\/\//g'; }

failed=0
# One run of each tool a line: its name, the exit expected, its options ("-" for none) and the
# patch folder.
while read -r name expected options patch; do
  [ "$options" = - ] && options=
  case "$patch" in /*) ;; *) patch=$work/$patch ;; esac
  linux_exit=0 windows_exit=0
  # The options stand unquoted: they are words without spaces.
  "$linux_tool" "$patch" "$work/$name-linux.exe" --stub "$stub" $options \
    </dev/null >/dev/null 2>"$name-linux.txt" || linux_exit=$?
  "$@" "$windows_tool" "$(windows_path "$patch")" "$(windows_path "$work/$name-windows.exe")" \
    --stub "$(windows_path "$stub")" $options </dev/null >/dev/null 2>"$name-windows.txt" ||
    windows_exit=$?
  linux_paths <"$name-windows.txt" >"$name-windows-as-linux.txt"
  if [ "$linux_exit" != "$expected" ] || [ "$windows_exit" != "$expected" ]; then
    echo "$name: the Linux tool exits $linux_exit, the Windows tool $windows_exit," \
      "not $expected" >&2
    failed=1
  fi
  if ! cmp -s "$name-linux.txt" "$name-windows-as-linux.txt"; then
    echo "$name: the tools say different things:" >&2
    diff "$name-linux.txt" "$name-windows-as-linux.txt" | head -20 >&2
    failed=1
  fi
  if [ "$linux_exit" = 0 ] && ! cmp -s "$name-linux.exe" "$name-windows.exe"; then
    echo "$name: the tools make different installers" >&2
    failed=1
  fi
  echo "$name: exit $linux_exit, $(wc -l <"$name-linux.txt") lines"
done <<CASES
checks 1 - $checks
checks-allowed 0 --allow-unsafe-names $checks
high 1 - high
low 1 - low
game 1 - game
game-allowed 1 --allow-runtime-files game
runtime-allowed 0 --allow-runtime-files runtime
linked 1 - linked
empty 1 - empty
contents 1 - contents
CASES
exit $failed
