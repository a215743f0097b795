#!/usr/bin/env bash
# Makes an update release from a built bundle: the archive, its minisign signature and the
# release manifest (latest.json) that the installed applications ask for.
#
#   tools/make_release.sh --bundle build/release/Kalvoren.app --version 0.2.0 \
#     --secret-key ~/.minisign/kalvoren.key --base-url https://updates.example.com/kalvoren/0.2.0 \
#     [--public-key kalvoren.pub] [--notes TEXT | --notes-file FILE] [--pub-date RFC3339] \
#     [--out DIR] [--no-password] [--rollout-percent N [--rollout-start RFC3339 --rollout-days D]]
#
# Writes into DIR (default: release-<version>): Kalvoren.app.tar.gz, Kalvoren.app.tar.gz.minisig
# and latest.json. minisign asks for the key's password itself; --no-password is for a key made
# with `minisign -G -W`. With --public-key the signature is checked before anything is reported.
# The archive is normalised (owners 0, no group or other write bits, sorted names, one time for
# every entry: SOURCE_DATE_EPOCH, else the bundle's newest), so the same bundle gives the same bytes.
# --rollout-percent offers the release to that share of the installations (0 to 100); with
# --rollout-start and --rollout-days the share grows from there to 100 over those days.
set -euo pipefail

readonly ARCHIVE=Kalvoren.app.tar.gz
readonly TOP_FOLDER=Kalvoren.app
readonly PLATFORM_KEYS=(linux-x86_64-app linux-x86_64)

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "make_release: $*" >&2
  exit 1
}

bundle="" version="" secret_key="" public_key="" base_url="" notes="" notes_file="" pub_date="" out=""
no_password=0 rollout_percent="" rollout_start="" rollout_days=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bundle) bundle=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --secret-key) secret_key=${2:?}; shift 2 ;;
    --public-key) public_key=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --notes-file) notes_file=${2:?}; shift 2 ;;
    --pub-date) pub_date=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --no-password) no_password=1; shift ;;
    --rollout-percent) rollout_percent=${2:?}; shift 2 ;;
    --rollout-start) rollout_start=${2:?}; shift 2 ;;
    --rollout-days) rollout_days=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) echo "make_release: unknown argument $1" >&2; usage ;;
  esac
done
if [ -z "$bundle" ] || [ -z "$version" ] || [ -z "$secret_key" ] || [ -z "$base_url" ]; then usage; fi

command -v minisign >/dev/null || fail "minisign is not installed (Debian package minisign)"
command -v node >/dev/null || fail "node is not installed"

# The shell drops leading "v"s and reads the rest as a semantic version.
semver='^v*(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || fail "--version $version is not a semantic version such as 0.2.0"
[ -d "$bundle" ] || fail "no bundle folder at $bundle"
[ -x "$bundle/Contents/MacOS/kalvoren" ] || fail "$bundle has no executable Contents/MacOS/kalvoren"
[ -f "$secret_key" ] || fail "no secret key at $secret_key"
[ -z "$public_key" ] || [ -f "$public_key" ] || fail "no public key at $public_key"
[[ "$base_url" =~ ^https:// ]] || fail "--base-url must be an https URL (the shell refuses anything else)"
if [ -n "$notes_file" ]; then
  [ -f "$notes_file" ] || fail "no notes file at $notes_file"
  notes=$(cat "$notes_file")
fi
if [ -z "$pub_date" ]; then
  pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
fi
# The shell refuses a whole manifest whose time is not a real one (a 30 February fails every check).
rfc3339_time() {
  [[ "$1" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2})$ ]] &&
    date -u -d "$1" +%s >/dev/null 2>&1
}
rfc3339_time "$pub_date" || fail "--pub-date $pub_date is not an RFC 3339 time such as 2024-06-01T12:00:00Z"
if [ -n "$rollout_start$rollout_days" ]; then
  [ -n "$rollout_percent" ] || fail "--rollout-start and --rollout-days need --rollout-percent, the share before the start"
  [ -n "$rollout_start" ] && [ -n "$rollout_days" ] || fail "--rollout-start and --rollout-days go together"
  rfc3339_time "$rollout_start" ||
    fail "--rollout-start $rollout_start is not an RFC 3339 time such as 2027-01-04T09:00:00Z"
  [[ "$rollout_days" =~ ^[0-9]+(\.[0-9]+)?$ && "$rollout_days" =~ [1-9] ]] ||
    fail "--rollout-days $rollout_days is not a number of days above 0"
fi
if [ -n "$rollout_percent" ]; then
  [[ "$rollout_percent" =~ ^([0-9]{1,2}(\.[0-9]+)?|100(\.0+)?)$ ]] ||
    fail "--rollout-percent $rollout_percent is not a number from 0 to 100"
  # The shell takes 0 as halted whatever the schedule says.
  [ -z "$rollout_start" ] || [[ "$rollout_percent" =~ [1-9] ]] ||
    fail "a schedule starts from a share above 0 (--rollout-percent 0 alone halts a rollout)"
fi

# A bundle that reports another version would be offered this same update again after installing.
plist_version=$(grep -A1 '<key>CFBundleShortVersionString</key>' "$bundle/Contents/Info.plist" 2>/dev/null |
  sed -n 's:.*<string>\(.*\)</string>.*:\1:p' || true)
[ "$plist_version" = "${version#"${version%%[!v]*}"}" ] ||
  fail "$bundle is version ${plist_version:-unknown} (Contents/Info.plist), not $version"

out=${out:-release-$version}
mkdir -p "$out"
archive="$out/$ARCHIVE"
signature="$archive.minisig"
rm -f "$archive" "$signature" "$out/latest.json"
# Half a release is worse than none: a failed step takes what it wrote with it.
trap '[ $? = 0 ] || rm -f "$archive" "$signature" "$out/latest.json"' EXIT

# Every entry carries one time: SOURCE_DATE_EPOCH when it is set (the reproducible-builds
# convention), else the newest modification time in the bundle, the time it was built.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is not a number of seconds"
  entry_time=$SOURCE_DATE_EPOCH
else
  entry_time=$(find "$bundle" -printf '%T@\n' | sort -n | tail -n 1)
  entry_time=${entry_time%.*}
fi

# The same bundle packs to the same bytes: the top folder is always Kalvoren.app, whatever the
# build folder calls the bundle; names are sorted; owners are root's, by number only; no entry is
# writable by group or others or has a set-id bit; gzip stores no name or time. Symbolic link
# targets are left as they are.
bundle_abs=$(cd "$bundle" && pwd)
tar -C "$(dirname "$bundle_abs")" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mode=go-w,ug-s --mtime="@$entry_time" \
  --transform "s,^$(basename "$bundle_abs")\(/\|$\),$TOP_FOLDER\1,S" \
  -cf - "$(basename "$bundle_abs")" | gzip -9 -n >"$archive"

# Prehashed signature (minisign's default); the trusted comment names the version it is for.
trusted=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$ARCHIVE" "$version")
sign=(minisign -S -s "$secret_key" -m "$archive" -x "$signature" -t "$trusted"
  -c "signature from the Kalvoren release key")
if [ "$no_password" = 1 ]; then sign+=(-W); fi
"${sign[@]}" >/dev/null || fail "minisign could not sign $archive"

if [ -n "$public_key" ]; then
  minisign -V -H -q -p "$public_key" -m "$archive" -x "$signature" ||
    fail "the signature does not verify with $public_key"
fi

url="${base_url%/}/$ARCHIVE"
signature_b64=$(base64 -w0 "$signature")
node - "$out/latest.json" "$version" "$notes" "$pub_date" "$rollout_percent" "$rollout_start" "$rollout_days" \
  "$url" "$signature_b64" "${PLATFORM_KEYS[@]}" <<'EOF'
const [file, version, notes, pubDate, percent, start, days, url, signature, ...keys] = process.argv.slice(2);
const platforms = Object.fromEntries(keys.map((key) => [key, { signature, url }]));
const manifest = { version, notes, pub_date: pubDate };
if (percent) {
  manifest.rollout = { percent: Number(percent) };
  if (start) Object.assign(manifest.rollout, { start, days: Number(days) });
}
manifest.platforms = platforms;
require('node:fs').writeFileSync(file, JSON.stringify(manifest, null, 2) + '\n');
EOF

echo "make_release: $out/latest.json, $archive and $signature for version $version"
echo "make_release: upload $ARCHIVE to $url and latest.json to the update endpoint"
