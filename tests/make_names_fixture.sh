#!/bin/sh
# Makes a patch folder whose file names a build script or an assembler string could get wrong.
# CMake's own file commands would turn the backslashes into separators.
set -e
dir=$1
rm -rf "$dir"
mkdir -p "$dir/日本語 の名前"
printf quote > "$dir/quote\"mark.txt"
printf backslash > "$dir/back\\slash.txt"
printf newline > "$dir/new
line.txt"
printf tab > "$dir/tab	.txt"
printf hex > "$dir/x\\x41.txt"
printf octal > "$dir/o\\101?.txt"
printf shell > "$dir/\$dollar 'apos' semi;colon.txt"
printf unicode > "$dir/日本語 の名前/中文名字.txt"
