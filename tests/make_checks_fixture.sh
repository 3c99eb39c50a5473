#!/bin/sh
# Makes a patch folder whose names Windows refuses or takes for one another, and a picture whose
# path is longer than Windows' old limit of 260 characters, for the walk to find the same on
# every system.
set -e
dir=$1
rm -rf "$dir"
mkdir -p "$dir/www/data/folder." "$dir/www/img/Pictures" "$dir/www/img/pictures" "$dir/www/empty"
printf device > "$dir/www/data/con.json"
printf dot > "$dir/www/data/name."
printf space > "$dir/www/data/name "
printf inner > "$dir/www/data/folder./inner.txt"
printf decoded > "$dir/www/data/%6E%75%6C.json"
printf upper > "$dir/www/img/Pictures/a.png"
printf lower > "$dir/www/img/pictures/b.png"
printf litter > "$dir/www/img/Thumbs.db"
part=長い名前の絵長い名前の絵長い名前の絵長い名前の絵長い名前の絵長い名前の絵長い名前の絵長い名前の絵
long="$dir/www/img/$part/$part/$part/$part/$part"
mkdir -p "$long"
printf picture > "$long/日本語の絵.png"
printf device > "$long/prn.txt"
