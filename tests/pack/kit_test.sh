#!/bin/sh
# The kits, as a team without a compiler uses them: each tool, started beside the stub it came
# with and with no compiler, assembler or linker on the PATH, makes the installer of a patch
# with Japanese names; both make the CMake build's installer byte for byte, and it installs. Made
# a team's own (icon, names, version), both make the CMake build's own installer, and it installs;
# each refuses itself as the stub in one line. The kits' texts are Windows texts.
#   kit_test.sh <work folder> <windows kit.zip> <linux kit.zip> <patch folder>
#               <the build's installer.exe> <own patch folder> <team.ico>
#               <the build's own installer.exe> <runner...>
set -eu
work=$1 windows_kit=$2 linux_kit=$3 patch=$4 built=$5 own_patch=$6 icon=$7 own_built=$8
shift 8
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

fresh_game() {
  rm -rf game
  mkdir -p game/www
  : >game/Game.exe
}
fresh_game
(cd game && bare "$@" ../from-windows.exe </dev/null >../installed.txt)
test -f "game/www/data/System.json"

# The names of the build's own installer (tests/CMakeLists.txt), and its file name, which the
# version information records.
own() {
  "$@" --icon "$icon_path" --name 'Sakura "Spring" 翻訳パッチ' --team '汉化组 \ Team' \
    --version 2.5.13
}
mkdir -p own-linux own-windows
icon_path=$icon own bare linux/pack_installer "$own_patch" own-linux/versioned_installer.exe \
  2>own-linux.txt
icon_path=$(windows_path "$icon") own bare "$@" windows/pack_installer.exe \
  "$(windows_path "$own_patch")" "$(windows_path "$work/own-windows/versioned_installer.exe")" \
  2>own-windows.txt
cmp own-linux/versioned_installer.exe "$own_built"
cmp own-windows/versioned_installer.exe "$own_built"
fresh_game
(cd game && bare "$@" ../own-windows/versioned_installer.exe </dev/null >../installed-own.txt)
test -f "game/a/b.txt"

# A folder with a Japanese name dropped on a shortcut that gives the tool the team's options:
# the installer beside the folder, named after it, the same bytes from both kits, and it installs.
mkdir -p drop-linux drop-windows
cp -R "$own_patch" "drop-linux/翻訳パッチ"
cp -R "$own_patch" "drop-windows/翻訳パッチ"
icon_path=$icon own bare linux/pack_installer "$work/drop-linux/翻訳パッチ" 2>drop-linux.txt
icon_path=$(windows_path "$icon") own bare "$@" windows/pack_installer.exe \
  "$(windows_path "$work/drop-windows/翻訳パッチ")" </dev/null 2>drop-windows.txt
cmp "drop-linux/翻訳パッチ.exe" "drop-windows/翻訳パッチ.exe"
fresh_game
(cd game && bare "$@" "../drop-windows/翻訳パッチ.exe" </dev/null >../installed-drop.txt)
test -f "game/a/b.txt"

# One line, refusing (exit 1) or warning (exit 0), that names the file and says what is wrong.
says() { # <exit> <file named> <what it says> <command...>
  code=$1 named=$2 what=$3
  shift 3
  set +e
  "$@" >/dev/null 2>said.txt
  got=$?
  set -e
  said=$(tr -d '\r' <said.txt)
  case "$said" in
    "pack_installer: "*"$named"*"$what"*) ;;
    *) got="$got, said: $said" ;;
  esac
  if [ "$got" != "$code" ] || [ "$(wc -l <said.txt)" != 1 ]; then
    echo "$* (exit $got) did not say in one line: $what" >&2
    exit 1
  fi
}
printf 'not an icon' >bad.ico
unix_path() { printf '%s' "$1"; }
# The mix-ups, from a tool (<command...>) that sees the files through <mapper>: itself as the
# stub, an icon that is none, a Windows installer not named .exe.
mixups() { # <the tool's file> <mapper> <command...>
  self=$1 map=$2
  shift 2
  says 1 pack_installer ": not an installer stub" \
    "$@" "$($map "$patch")" "$($map "$work/mixed.exe")" --stub "$($map "$work/$self")"
  says 1 bad.ico ": not an icon (.ico) file" \
    "$@" "$($map "$patch")" "$($map "$work/mixed.exe")" --icon "$($map "$work/bad.ico")"
  says 0 mixed ": does not end in .exe, so players could not start it by double-clicking" \
    "$@" "$($map "$patch")" "$($map "$work/mixed")"
}
mixups linux/pack_installer unix_path bare linux/pack_installer
mixups windows/pack_installer.exe windows_path bare "$@" windows/pack_installer.exe
echo "both kits make the build's installer, and its own one, and refuse what is no stub"
