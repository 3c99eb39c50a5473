#!/bin/sh
# The kits, as a team without a compiler uses them: each tool, started beside the stub it came
# with and with no compiler, assembler or linker on the PATH, makes the installer of a patch
# with Japanese names; both make the CMake build's installer byte for byte, and it installs. The
# kits' texts are Windows texts.
#   kit_test.sh <work folder> <windows kit.zip> <linux kit.zip> <patch folder>
#               <the build's installer.exe> <runner...>
set -eu
work=$1 windows_kit=$2 linux_kit=$3 patch=$4 built=$5
shift 5
rm -rf "$work"
mkdir -p "$work/windows" "$work/linux" "$work/bin"
cd "$work"
(cd windows && cmake -E tar xf "$windows_kit")
(cd linux && cmake -E tar xf "$linux_kit")

# Only the tools the runs need, and the Wine that runs the Windows tool.
for tool in sh env cat cmp mkdir realpath id flock touch rm sed find sort tr \
  wine wine64 wineserver wineboot; do
  if path=$(command -v "$tool"); then ln -s "$path" "bin/$tool"; fi
done
bare() { env PATH="$work/bin" "$@"; }
for compiler in gcc g++ cc c++ as ld x86_64-w64-mingw32-g++-posix; do
  if bare sh -c "command -v $compiler" >/dev/null; then
    echo "$compiler is still on the bare PATH" >&2
    exit 1
  fi
done

# Every text of the kits opens right in any Notepad: CR LF line ends, a byte order mark.
for text in windows/HOW-TO.txt windows/for-players/*.txt linux/HOW-TO.txt; do
  bom=$(head -c 3 "$text" | od -An -tx1 | tr -d ' ')
  if [ "$bom" != efbbbf ] || [ "$(tr -cd '\n' <"$text" | wc -c)" != "$(tr -cd '\r' <"$text" | wc -c)" ]; then
    echo "$text: not CR LF with a byte order mark" >&2
    exit 1
  fi
done
test "$(ls windows/for-players)" = "$(printf 'README-en.txt\nREADME-ja.txt\nREADME-zh-Hans.txt')"

bare linux/pack_installer "$patch" "$work/from-linux.exe" >linux.txt
# The Windows tool sees the build machine's files through Wine's drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
bare "$@" windows/pack_installer.exe "$(windows_path "$patch")" \
  "$(windows_path "$work/from-windows.exe")" >windows.txt
cmp from-linux.exe "$built"
cmp from-windows.exe "$built"

rm -rf game
mkdir -p game/www
: >game/Game.exe
(cd game && bare "$@" ../from-windows.exe </dev/null >../installed.txt)
test -f "game/www/data/System.json"
echo "both kits make the build's installer"
