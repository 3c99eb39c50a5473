#!/bin/sh
# The Windows installer on a disk too full for its patch, under Wine: a small disk of its own (a
# tmpfs) with 1.75 MB free. It fails, leaves the game as it was and says how much to free; with
# that much freed it installs. What Windows calls tell Wine of the disk are the ones it uses.
#   full_disk_test.sh <work folder> <installer.exe> <runner...>
set -eu
work=$1 installer=$2
shift 2
rm -rf "$work"
mkdir -p "$work/disk"
cd "$work"
# Exit status 77 is a skip to CTest (SKIP_RETURN_CODE).
mount -t tmpfs -o size=8m tmpfs disk 2>/dev/null || { echo "cannot mount a tmpfs here"; exit 77; }
trap 'cd / && umount "$work/disk"' EXIT
mkdir -p disk/game/www
: >disk/game/Game.exe
free_bytes() { echo $(($(stat -f -c '%a * %S' disk))); }
head -c $(($(free_bytes) - 1835008)) /dev/zero | tr '\0' x >disk/filler

esc=$(printf '\033')
plain() { sed -e "s/$esc\[[0-9;]*m//g" -e 's/^[0-9-]* [0-9:]* //' -e 's/\r$//'; }
status=0
(cd disk/game && "$@" "$installer" </dev/null) >full.txt || status=$?
note=$(plain <full.txt | grep '^INFO \[Installer\] The patch needs' || true)
more=$(printf '%s' "$note" |
  sed -n 's/.* MB free on this disk, and 1\.7 MB are free: free \([0-9]*\.[0-9]\) MB more, then start the installer again\.$/\1/p')
game=$(find disk/game | sort | tr '\n' ' ')
if [ "$status" != 1 ] || [ -z "$more" ] || [ "$game" != "disk/game disk/game/Game.exe disk/game/www " ]; then
  echo "exit code $status, game: $game, output:"
  plain <full.txt
  exit 1
fi

# What a player frees as Explorer counts a MB.
truncate -s -"$(awk "BEGIN { printf \"%d\", $more * 1048576 + 0.999 }")" disk/filler
status=0
(cd disk/game && "$@" "$installer" </dev/null) >freed.txt || status=$?
if [ "$status" != 0 ] || ! plain <freed.txt | grep -q '^INFO \[Installer\] pathch installation completed successfully!$'; then
  echo "after freeing $more MB, exit code $status, output:"
  plain <freed.txt
  exit 1
fi
