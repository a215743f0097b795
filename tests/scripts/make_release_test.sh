#!/usr/bin/env bash
# Makes releases of a fake bundle with real minisign keys (without and with a password) and
# checks what a publisher uploads: the archive, a signature that minisign verifies and that
# names the version, and a static release manifest carrying both platform keys.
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

# A key with a password: minisign asks for it itself (here on standard input, as there is no terminal).
printf 'hunter2\n' | "$tool" --bundle "$tmp/build/Renamed.app" --version v0.2.0 --secret-key "$tmp/locked.key" \
  --public-key "$tmp/locked.pub" --base-url https://updates.example.test --out "$tmp/locked" >/dev/null 2>&1 &&
  status=0 || status=$?
check "a key with a password signs once it is given" test "$status" = 0
check "that signature verifies" \
  minisign -V -H -q -p "$tmp/locked.pub" -m "$tmp/locked/Kalvoren.app.tar.gz" -x "$tmp/locked/Kalvoren.app.tar.gz.minisig"
check "a pub_date is written in RFC 3339 when none is given" \
  grep -qP '"pub_date": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"' "$tmp/locked/latest.json"
printf 'wrong\n' | "$tool" --bundle "$tmp/build/Renamed.app" --version 0.2.0 --secret-key "$tmp/locked.key" \
  --base-url https://updates.example.test --out "$tmp/wrong" >/dev/null 2>&1 && status=0 || status=$?
check "a wrong password makes no release" test "$status" = 1 -a -z "$(ls -A "$tmp/wrong")"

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

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
