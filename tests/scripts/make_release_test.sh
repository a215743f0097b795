#!/usr/bin/env bash
# Makes releases of a fake bundle with real minisign keys (without and with a password) and
# checks what a publisher uploads: the archive, a signature that minisign verifies and that
# names the version, a static release manifest carrying both platform keys, and the manifest's
# own signature, which --sign-list renews.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/fake_bundle.sh"
source "$root/tests/scripts/checks.sh"
tool="$root/tools/make_release.sh"

# A build folder may call the bundle anything; the archive's top folder is Kalvoren.app.
make_fake_bundle "$tmp/build/Renamed.app" 0.2.0
minisign -G -W -p "$tmp/plain.pub" -s "$tmp/plain.key" >/dev/null
printf 'hunter2\nhunter2\n' | minisign -G -p "$tmp/locked.pub" -s "$tmp/locked.key" >/dev/null 2>&1

"$tool" --bundle "$tmp/build/Renamed.app" --version 0.2.0 --secret-key "$tmp/plain.key" --no-password \
  --public-key "$tmp/plain.pub" --base-url https://updates.example.test/kalvoren/0.2.0/ \
  --notes $'Faster charts\n"Quoted" notes' --pub-date 2024-06-01T12:00:00Z --out "$tmp/out" >/dev/null
out="$tmp/out"
archive="$out/Kalvoren.app.tar.gz"

check "the archive is gzip" test "$(od -An -tx1 -N2 "$archive" | tr -d ' ')" = 1f8b
check "every entry is under Kalvoren.app/" test -z "$(tar -tzf "$archive" | grep -v '^Kalvoren.app/')"
mkdir "$tmp/unpacked"
tar -xzf "$archive" -C "$tmp/unpacked"
check "the unpacked bundle is the built one, links and modes included" \
  diff -r --no-dereference "$tmp/build/Renamed.app" "$tmp/unpacked/Kalvoren.app"
check "the executable keeps its mode" test "$(stat -c %a "$tmp/unpacked/Kalvoren.app/Contents/MacOS/kalvoren")" = 755
check "minisign verifies the signature, prehashed" \
  minisign -V -H -q -p "$tmp/plain.pub" -m "$archive" -x "$archive.minisig"
trusted=$(sed -n 's/^trusted comment: //p' "$archive.minisig")
check "the trusted comment has the time, the file and the version" \
  grep -qP '^timestamp:\d+\tfile:Kalvoren\.app\.tar\.gz\tversion:0\.2\.0$' <<<"$trusted"

# The manifest as the shell reads it.
node - "$out/latest.json" "$archive.minisig" <<'JS' && manifest=ok || manifest=bad
const fs = require('node:fs');
const [file, sigFile] = process.argv.slice(2);
const m = JSON.parse(fs.readFileSync(file, 'utf8'));
const assert = require('node:assert/strict');
const entry = {
  url: 'https://updates.example.test/kalvoren/0.2.0/Kalvoren.app.tar.gz',
  signature: fs.readFileSync(sigFile).toString('base64'),
};
assert.deepEqual(m, {
  version: '0.2.0',
  notes: 'Faster charts\n"Quoted" notes',
  pub_date: '2024-06-01T12:00:00Z',
  platforms: { 'linux-x86_64-app': entry, 'linux-x86_64': entry },
});
assert.equal(Buffer.from(entry.signature, 'base64').toString('utf8'), fs.readFileSync(sigFile, 'utf8'));
JS
check "latest.json is the static manifest with both platform keys" test "$manifest" = ok

# The list's signature: over latest.json's bytes, its comment the one the program reads.
list_comment() { sed -n 's/^trusted comment: //p' "$1"; }
list_fields='^timestamp:(\d+)\ttype:release-list\tproduct:com\.tavelle\.kalvoren\tversion:0\.2\.0\texpires:(\d+)$'
validity() { # SIGNATURE: seconds from signing to expiry
  local comment timestamp expires
  comment=$(list_comment "$1")
  timestamp=$(grep -oP '^timestamp:\K\d+' <<<"$comment")
  expires=$(grep -oP '\texpires:\K\d+$' <<<"$comment")
  echo $((expires - timestamp))
}
check "minisign verifies the list's signature, prehashed" \
  minisign -V -H -q -p "$tmp/plain.pub" -m "$out/latest.json" -x "$out/latest.json.minisig"
check "the list's comment names a release list of the product, its version and times" \
  grep -qP "$list_fields" <<<"$(list_comment "$out/latest.json.minisig")"
check "a list is valid for 30 days unless told otherwise" test "$(validity "$out/latest.json.minisig")" = 2592000

# Renewal: the same list, signed again with a new time and expiry; nothing else is touched.
cp "$out/latest.json" "$tmp/list-before"
cp "$out/latest.json.minisig" "$tmp/signature-before"
ls -l --time-style=+%s "$out" >"$tmp/listing-before"
sleep 1  # a later signing time than the first
"$tool" --sign-list "$out/latest.json" --secret-key "$tmp/plain.key" --no-password --public-key "$tmp/plain.pub" \
  --list-valid-days 7 >/dev/null
check "re-signing leaves the list's bytes as they were" cmp -s "$out/latest.json" "$tmp/list-before"
check "the new signature verifies" minisign -V -H -q -p "$tmp/plain.pub" -m "$out/latest.json" -x "$out/latest.json.minisig"
check "it is valid for the days asked for" test "$(validity "$out/latest.json.minisig")" = 604800
check "it is signed later than the first" test "$(list_comment "$out/latest.json.minisig" | grep -oP '^timestamp:\K\d+')" \
  -gt "$(list_comment "$tmp/signature-before" | grep -oP '^timestamp:\K\d+')"
check "its comment has the same form" grep -qP "$list_fields" <<<"$(list_comment "$out/latest.json.minisig")"
check "nothing but the signature is new" test "$(ls "$out")" = "$(awk 'NR > 1 { print $NF }' "$tmp/listing-before")"
expiry=$(date -u -d '+3 days' +%Y-%m-%dT%H:%M:%SZ)
"$tool" --sign-list "$out/latest.json" --secret-key "$tmp/plain.key" --no-password --list-expires "$expiry" >/dev/null
check "an expiry can be given as a time" grep -qP "\texpires:$(date -u -d "$expiry" +%s)$" <<<"$(list_comment "$out/latest.json.minisig")"
cp "$out/latest.json.minisig" "$tmp/signature-kept"
resign_refused() { # TEXT FILE ARGS...: --sign-list refused with TEXT, the signature beside FILE as it was
  local expected=$1 file=$2 output status; shift 2
  output=$("$tool" --sign-list "$file" --secret-key "$tmp/plain.key" --no-password "$@" 2>&1) && status=0 || status=$?
  [ "$status" != 0 ] && grep -qF "$expected" <<<"$output" && cmp -s "$out/latest.json.minisig" "$tmp/signature-kept"
}
check "an expiry in the past is refused" resign_refused "is in the past" "$out/latest.json" \
  --list-expires 2020-01-01T00:00:00Z
check "an expiry of now is refused too" resign_refused "is in the past" "$out/latest.json" \
  --list-expires "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
check "zero days are refused" resign_refused "not a whole number of days" "$out/latest.json" --list-valid-days 0
check "both kinds of expiry are refused" resign_refused "exclude each other" "$out/latest.json" \
  --list-valid-days 3 --list-expires "$expiry"
printf '{"notes":"no version"}\n' >"$tmp/versionless.json"
check "a list without a version is not signed" resign_refused "not a release list with a version" "$tmp/versionless.json"
check "and gets no signature" test ! -e "$tmp/versionless.json.minisig"
check "another key's public key does not pass" resign_refused "does not verify" "$out/latest.json" \
  --public-key "$tmp/locked.pub"
check "nothing half-written is left" test ! -e "$out/latest.json.minisig.new"

# A staged release and a halted one: the stage is the manifest's `rollout`, numbers as numbers.
rollout_of() { # OUT: the rollout member of OUT/latest.json as compact JSON
  node -e 'const m = JSON.parse(require("node:fs").readFileSync(process.argv[1], "utf8"));
    process.stdout.write(JSON.stringify(m.rollout) + " " + Object.keys(m).join(","))' "$1/latest.json"
}
"$tool" --bundle "$tmp/build/Renamed.app" --version 0.2.0 --secret-key "$tmp/plain.key" --no-password \
  --base-url https://updates.example.test --rollout-percent 12.5 --rollout-start 2027-01-04T09:00:00Z \
  --rollout-days 7 --out "$tmp/staged" >/dev/null
check "a staged release carries its stage" test "$(rollout_of "$tmp/staged")" = \
  '{"percent":12.5,"start":"2027-01-04T09:00:00Z","days":7} version,notes,pub_date,rollout,platforms'
"$tool" --bundle "$tmp/build/Renamed.app" --version 0.2.0 --secret-key "$tmp/plain.key" --no-password \
  --base-url https://updates.example.test --rollout-percent 0 --out "$tmp/halted" >/dev/null
check "a halted release offers it to no one" test "$(rollout_of "$tmp/halted")" = \
  '{"percent":0} version,notes,pub_date,rollout,platforms'
check "without a stage there is no rollout member" test "$(rollout_of "$out")" = \
  'undefined version,notes,pub_date,platforms'

# A key with a password: minisign asks for it itself (here on standard input, as there is no terminal).
printf 'hunter2\n' | "$tool" --bundle "$tmp/build/Renamed.app" --version v0.2.0 --secret-key "$tmp/locked.key" \
  --public-key "$tmp/locked.pub" --base-url https://updates.example.test --out "$tmp/locked" >/dev/null 2>&1 &&
  status=0 || status=$?
check "a key with a password signs once it is given" test "$status" = 0
check "that signature verifies" \
  minisign -V -H -q -p "$tmp/locked.pub" -m "$tmp/locked/Kalvoren.app.tar.gz" -x "$tmp/locked/Kalvoren.app.tar.gz.minisig"
check "and so does the list's, the password asked for once" \
  minisign -V -H -q -p "$tmp/locked.pub" -m "$tmp/locked/latest.json" -x "$tmp/locked/latest.json.minisig"
check "a pub_date is written in RFC 3339 when none is given" \
  grep -qP '"pub_date": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"' "$tmp/locked/latest.json"
printf 'wrong\n' | "$tool" --bundle "$tmp/build/Renamed.app" --version 0.2.0 --secret-key "$tmp/locked.key" \
  --base-url https://updates.example.test --out "$tmp/wrong" >/dev/null 2>&1 && status=0 || status=$?
check "a wrong password makes no release" test "$status" = 1 -a -z "$(ls -A "$tmp/wrong")"

# Normalised archives. The bundle is built at one time, its newest file a little later; a copy of
# it in another folder, owned by someone else and with loose modes, must pack to the same bytes.
listing() { TZ=UTC tar --numeric-owner --full-time -tvzf "$1"; }
release_of() { # BUNDLE OUT [ENV...]: a release with fixed options
  local bundle=$1 out=$2; shift 2
  env "$@" "$tool" --bundle "$bundle" --version 0.2.0 --secret-key "$tmp/plain.key" --no-password \
    --base-url https://updates.example.test --pub-date 2024-06-01T12:00:00Z --out "$out" >/dev/null
}
make_fake_bundle "$tmp/norm/Kalvoren.app" 0.2.0
printf 'data\n' >"$tmp/norm/Kalvoren.app/Contents/Resources/shared.dat"
find "$tmp/norm/Kalvoren.app" -exec touch -h -d '2021-03-04 05:06:07 UTC' {} +
touch -d '2021-03-05 00:00:09 UTC' "$tmp/norm/Kalvoren.app/Contents/Info.plist"
cp -a "$tmp/norm/Kalvoren.app" "$tmp/norm/Loose.app"
loose="$tmp/norm/Loose.app"
# Owner first: a change of owner would clear the set-id bit.
if [ "$(id -u)" = 0 ]; then chown -R -h 4321:4321 "$loose"; fi
chmod 0777 "$loose/Contents/MacOS/kalvoren"
chmod 0775 "$loose/Contents/Resources"
chmod 0666 "$loose/Contents/Resources/shared.dat"
chmod 6644 "$loose/Contents/Resources/32x32.png"
touch -h -d '2021-03-04 05:06:07 UTC' "$loose/Contents/MacOS/kalvoren" "$loose/Contents/Resources" \
  "$loose/Contents/Resources/shared.dat" "$loose/Contents/Resources/32x32.png"
release_of "$tmp/norm/Kalvoren.app" "$tmp/norm/first"
release_of "$tmp/norm/Kalvoren.app" "$tmp/norm/second"
release_of "$loose" "$tmp/norm/loose"
first="$tmp/norm/first/Kalvoren.app.tar.gz"
check "two releases of the same bundle have the same archive bytes" cmp -s "$first" "$tmp/norm/second/Kalvoren.app.tar.gz"
check "another owner, loose modes and another folder name give the same bytes too" cmp -s "$first" "$tmp/norm/loose/Kalvoren.app.tar.gz"
loose_listing=$(listing "$tmp/norm/loose/Kalvoren.app.tar.gz")
mode_of() { awk -v name="$1" '$6 == name { print $1 }' <<<"$loose_listing"; }
check "a 0777 program packs as 0755" test "$(mode_of Kalvoren.app/Contents/MacOS/kalvoren)" = -rwxr-xr-x
check "a group-writable folder packs as 0755" test "$(mode_of Kalvoren.app/Contents/Resources/)" = drwxr-xr-x
check "a 0666 file packs as 0644" test "$(mode_of Kalvoren.app/Contents/Resources/shared.dat)" = -rw-r--r--
check "a set-id bit is dropped" test "$(mode_of Kalvoren.app/Contents/Resources/32x32.png)" = -rw-r--r--
check "every entry belongs to 0/0" test -z "$(awk '$2 != "0/0"' <<<"$loose_listing")"
check "no entry but a link is writable by group or others" \
  test -z "$(awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' <<<"$loose_listing")"
check "every entry has the bundle's newest time" \
  test -z "$(awk '$4 " " $5 != "2021-03-05 00:00:09"' <<<"$(listing "$first")")"
check "the names are sorted" test "$(listing "$first" | awk '{ print $6 }')" = "$(listing "$first" | awk '{ print $6 }' | LC_ALL=C sort)"
gzip_header=$(od -An -tu1 -j3 -N5 "$first" | tr -s ' ' | sed 's/^ //')
check "gzip stores no name and no time" test "$gzip_header" = "0 0 0 0 0"
release_of "$tmp/norm/Kalvoren.app" "$tmp/norm/epoch" SOURCE_DATE_EPOCH=1700000000
check "SOURCE_DATE_EPOCH sets every entry's time" \
  test -z "$(awk '$4 " " $5 != "2023-11-14 22:13:20"' <<<"$(listing "$tmp/norm/epoch/Kalvoren.app.tar.gz")")"

refused() {
  local expected=$1; shift
  local output status
  output=$("$tool" --bundle "$tmp/build/Renamed.app" --secret-key "$tmp/plain.key" --no-password \
    --base-url https://updates.example.test --out "$tmp/refused" "$@" 2>&1) && status=0 || status=$?
  [ "$status" != 0 ] && grep -qF "$expected" <<<"$output" && [ -z "$(ls -A "$tmp/refused" 2>/dev/null)" ]
}
check "a version other than the bundle's is refused" refused "is version 0.2.0 (Contents/Info.plist), not 0.3.0" --version 0.3.0
check "a version that is not SemVer is refused" refused "is not a semantic version" --version 0.2
check "a signature that another key would have to verify is refused" \
  refused "does not verify" --version 0.2.0 --public-key "$tmp/locked.pub"
check "a plain http base URL is refused" refused "must be an https URL" --version 0.2.0 --base-url http://updates.example.test
check "a pub_date that is no real day is refused" \
  refused "is not an RFC 3339 time" --version 0.2.0 --pub-date 2024-02-30T12:00:00Z
check "a share above 100 is refused" refused "is not a number from 0 to 100" --version 0.2.0 --rollout-percent 101
check "a share that is no number is refused" refused "is not a number from 0 to 100" --version 0.2.0 --rollout-percent ten
check "a start without days is refused" refused "go together" --version 0.2.0 --rollout-percent 5 \
  --rollout-start 2027-01-04T09:00:00Z
check "days without a start are refused" refused "go together" --version 0.2.0 --rollout-percent 5 --rollout-days 7
check "a schedule without a share is refused" refused "need --rollout-percent" --version 0.2.0 \
  --rollout-start 2027-01-04T09:00:00Z --rollout-days 7
check "a schedule from a share of 0 is refused" refused "starts from a share above 0" --version 0.2.0 \
  --rollout-percent 0.0 --rollout-start 2027-01-04T09:00:00Z --rollout-days 7
check "zero days are refused" refused "not a number of days above 0" --version 0.2.0 --rollout-percent 5 \
  --rollout-start 2027-01-04T09:00:00Z --rollout-days 0.0
check "a start that is no real day is refused" refused "is not an RFC 3339 time" --version 0.2.0 \
  --rollout-percent 5 --rollout-start 2027-02-29T09:00:00Z --rollout-days 7
SOURCE_DATE_EPOCH=yesterday check "a SOURCE_DATE_EPOCH that is not a number is refused" \
  refused "is not a number of seconds" --version 0.2.0

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
