#!/bin/sh
# A packed installer signed as a team signs it (Authenticode, here with a throw-away self-signed
# certificate): it still finds its payload before the certificate table and installs; cut short
# or damaged, it refuses with the damaged record, writes nothing and exits 1. Signed with undo,
# the restore installer it writes carries none of the signature's fields and restores.
#   signed_test.sh <work folder> <installer.exe> <file it installs> <undo installer.exe> <runner...>
set -eu
work=$1 installer=$2 installs=$3 undo=$4
shift 4
# Exit status 77 is a skip to CTest (SKIP_RETURN_CODE).
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Throw-away test signer" >/dev/null 2>&1
osslsigncode sign -certs cert.pem -key key.pem -n "Patch installer test" -in "$installer" \
  -out signed.exe >/dev/null
# The signature must really be there: the file grew by its certificate table.
osslsigncode verify -CAfile cert.pem -in signed.exe >/dev/null 2>&1 ||
  { echo "signed.exe does not verify" >&2; exit 1; }

fresh_game() {
  rm -rf game
  mkdir -p game/www
  : >game/Game.exe
}

# Runs the installer in a fresh game folder; prints its output without colours and timestamps.
run() {
  fresh_game
  set +e
  (cd game && "$@" "../$program" </dev/null) >out.txt 2>&1
  code=$?
  set -e
  sed 's/\x1b\[[0-9;]*m//g; s/^[0-9-]* [0-9:]* //' out.txt
  return 0
}

program=signed.exe
run "$@" >shown.txt
if [ "$code" != 0 ] || [ ! -f "game/$installs" ] ||
  ! grep -q "INFO \[Installer\] pathch installation completed successfully!" shown.txt; then
  echo "the signed installer did not install (exit $code):" >&2
  cat shown.txt >&2
  exit 1
fi

size=$(wc -c <signed.exe)
head -c $((size - 100)) signed.exe >cut.exe
# A byte in the middle of the payload, which lies between the image, which ends with the bytes of
# its last section, and the certificate table, which signing appended. (A byte of the image, say
# of its imports, could keep Windows from starting the installer at all.)
number() { od -An -tu"$2" -j "$1" -N "$2" "$3" | tr -d ' '; }
header=$(number 60 4 "$installer")
table=$((header + 24 + $(number $((header + 20)) 2 "$installer")))
image_end=0 i=0
while [ "$i" -lt "$(number $((header + 6)) 2 "$installer")" ]; do
  end=$(($(number $((table + 40 * i + 20)) 4 "$installer") + $(number $((table + 40 * i + 16)) 4 "$installer")))
  [ "$end" -gt "$image_end" ] && image_end=$end
  i=$((i + 1))
done
cp signed.exe damaged.exe
printf 'X' | dd of=damaged.exe bs=1 seek=$(((image_end + $(wc -c <"$installer")) / 2)) conv=notrunc \
  2>/dev/null
for program in cut.exe damaged.exe; do
  run "$@" >shown.txt
  expected="ERROR [Installer] This installer file is damaged. Please download it again.
INFO [Installer] Press any key to exit..."
  if [ "$code" != 1 ] || [ "$(cat shown.txt)" != "$expected" ] ||
    [ "$(find game | sort | tr '\n' ' ')" != "game game/Game.exe game/www " ]; then
    echo "$program was not refused as damaged (exit $code):" >&2
    cat shown.txt >&2
    exit 1
  fi
done
# The restore installer is the stub the signed file carries: its PE checksum and security
# directory entry (at 24 + 64 and 24 + 144 bytes into the PE header) must be zero, as no
# signature covers it.
osslsigncode sign -certs cert.pem -key key.pem -n "Patch installer test" -in "$undo" \
  -out signed-undo.exe >/dev/null
restore="Restore $(basename "$undo" .exe).exe"
fresh_game
mkdir -p game/www/data
echo "original system" >game/www/data/System.json
set +e
(cd game && "$@" ../signed-undo.exe </dev/null) >out.txt 2>&1
installed=$?
(cd game && "$@" "./$restore" </dev/null) >>out.txt 2>&1
restored=$?
set -e
pe=$(od -An -tu4 -j 60 -N 4 "game/$restore" | tr -d ' ')
fields="$(od -An -tu4 -j $((pe + 88)) -N 4 "game/$restore") $(od -An -tu4 -j $((pe + 168)) -N 8 "game/$restore")"
if [ "$installed" != 0 ] || [ "$restored" != 0 ] || [ "$(echo $fields)" != "0 0 0" ] ||
  [ "$(cat game/www/data/System.json)" != "original system" ] || [ -e "game/www/js" ]; then
  echo "the signed undo installer's restore file is wrong (exits $installed, $restored; fields $fields):" >&2
  cat out.txt >&2
  exit 1
fi
echo "signed, cut short and damaged installers behave, and a signed one's restore file too"
