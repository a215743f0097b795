#!/usr/bin/env bash
# Makes an update release from a built bundle: the archive, its minisign signature, the release
# list (latest.json) that the installed applications ask for, and the list's own signature.
#
#   tools/make_release.sh --bundle build/release/Kalvoren.app --version 0.2.0 \
#     --secret-key ~/.minisign/kalvoren.key --base-url https://updates.example.com/kalvoren/0.2.0 \
#     [--public-key kalvoren.pub] [--notes TEXT | --notes-file FILE] [--pub-date RFC3339] \
#     [--out DIR] [--no-password] [--rollout-percent N [--rollout-start RFC3339 --rollout-days D]] \
#     [--list-valid-days N | --list-expires RFC3339]
#   tools/make_release.sh --sign-list latest.json --secret-key KEY [--public-key PUB] [--no-password] \
#     [--list-valid-days N | --list-expires RFC3339]
#
# Writes into DIR (default: release-<version>): Kalvoren.app.tar.gz and its .minisig, latest.json
# and latest.json.minisig. minisign asks for the key's password itself; --no-password is for a
# key made with `minisign -G -W`. With --public-key every signature is checked before anything is
# reported. The archive is normalised (owners 0, no group or other write bits, sorted names, one
# time for every entry: SOURCE_DATE_EPOCH, else the bundle's newest), so the same bundle gives the
# same bytes. --rollout-percent offers the release to that share of the installations (0 to 100);
# with --rollout-start and --rollout-days the share grows from there to 100 over those days.
# The list's signature names the product, the version offered, the signing time and an expiry:
# --list-valid-days from now (default 30) or the time --list-expires. The program refuses an
# expired list, so --sign-list signs an existing latest.json again, unchanged, with a new time
# and expiry (run it on a schedule well inside the validity) and writes FILE.minisig beside it.
set -euo pipefail

readonly ARCHIVE=Kalvoren.app.tar.gz
readonly TOP_FOLDER=Kalvoren.app
readonly PLATFORM_KEYS=(linux-x86_64-app linux-x86_64)
# The bundle identifier: the program takes only lists signed for it.
readonly PRODUCT=com.tavelle.kalvoren

usage() {
  sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "make_release: $*" >&2
  exit 1
}

bundle="" version="" secret_key="" public_key="" base_url="" notes="" notes_file="" pub_date="" out=""
no_password=0 rollout_percent="" rollout_start="" rollout_days="" list_valid_days="" list_expires="" sign_list=""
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
    --list-valid-days) list_valid_days=${2:?}; shift 2 ;;
    --list-expires) list_expires=${2:?}; shift 2 ;;
    --sign-list) sign_list=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) echo "make_release: unknown argument $1" >&2; usage ;;
  esac
done
if [ -n "$sign_list" ]; then
  [ -n "$secret_key" ] && [ -z "$bundle$version$base_url$notes$notes_file$pub_date$out$rollout_percent" ] &&
    [ -z "$rollout_start$rollout_days" ] || usage
elif [ -z "$bundle" ] || [ -z "$version" ] || [ -z "$secret_key" ] || [ -z "$base_url" ]; then
  usage
fi

command -v minisign >/dev/null || fail "minisign is not installed (Debian package minisign)"
command -v node >/dev/null || fail "node is not installed"
[ -f "$secret_key" ] || fail "no secret key at $secret_key"
[ -z "$public_key" ] || [ -f "$public_key" ] || fail "no public key at $public_key"

# The shell refuses a whole manifest whose time is not a real one (a 30 February fails every check).
rfc3339_time() {
  [[ "$1" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2})$ ]] &&
    date -u -d "$1" +%s >/dev/null 2>&1
}

# When the list's signature stops being valid, in seconds since 1970.
[ -z "$list_valid_days" ] || [ -z "$list_expires" ] || fail "--list-valid-days and --list-expires exclude each other"
now=$(date +%s)
if [ -n "$list_expires" ]; then
  rfc3339_time "$list_expires" || fail "--list-expires $list_expires is not an RFC 3339 time such as 2027-02-01T00:00:00Z"
  expires=$(date -u -d "$list_expires" +%s)
  [ "$expires" -gt "$now" ] || fail "--list-expires $list_expires is in the past: the program would refuse the list"
else
  list_valid_days=${list_valid_days:-30}
  [[ "$list_valid_days" =~ ^[1-9][0-9]{0,4}$ ]] || fail "--list-valid-days $list_valid_days is not a whole number of days from 1"
  expires=$((now + list_valid_days * 86400))
fi

# A key with a password signs twice (the archive and the list): the password is asked for once,
# here, and handed to each signing on its standard input, never on a command line.
password=""
if [ "$no_password" = 0 ]; then
  if [ -t 0 ]; then
    read -rsp "Password for $secret_key: " password
    echo >&2
  else
    IFS= read -r password || true
  fi
fi
minisign_sign() { # minisign -S arguments
  if [ "$no_password" = 1 ]; then
    minisign -S -W "$@" </dev/null >/dev/null
  else
    printf '%s\n' "$password" | minisign -S "$@" >/dev/null
  fi
}

# Signs the release list FILE as it is into FILE.minisig: prehashed, with the trusted comment the
# program reads (tab-separated; the version is the one the list offers). The old signature is
# replaced only by a whole new one.
sign_release_list() {
  local file=$1 offered trusted
  offered=$(node -e 'const m = JSON.parse(require("node:fs").readFileSync(process.argv[1], "utf8"));
    const v = m && typeof m === "object" && !Array.isArray(m) ? m.version ?? m.name : undefined;
    if (typeof v !== "string" || !/^[!-~]+$/.test(v)) process.exit(1);
    process.stdout.write(v)' "$file" 2>/dev/null) || fail "$file is not a release list with a version"
  trusted=$(printf 'timestamp:%s\ttype:release-list\tproduct:%s\tversion:%s\texpires:%s' "$now" "$PRODUCT" "$offered" "$expires")
  minisign_sign -s "$secret_key" -m "$file" -x "$file.minisig.new" -t "$trusted" \
    -c "signature from the Kalvoren release key" ||
    { rm -f "$file.minisig.new"; fail "minisign could not sign $file"; }
  if [ -n "$public_key" ]; then
    minisign -V -H -q -p "$public_key" -m "$file" -x "$file.minisig.new" ||
      { rm -f "$file.minisig.new"; fail "the signature of $file does not verify with $public_key"; }
  fi
  mv -f "$file.minisig.new" "$file.minisig"
}

if [ -n "$sign_list" ]; then
  [ -f "$sign_list" ] || fail "no release list at $sign_list"
  sign_release_list "$sign_list"
  echo "make_release: $sign_list.minisig, valid until $(date -u -d "@$expires" +%Y-%m-%dT%H:%M:%SZ)"
  echo "make_release: upload it beside $(basename "$sign_list") before then"
  exit 0
fi

# The shell drops leading "v"s and reads the rest as a semantic version.
semver='^v*(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || fail "--version $version is not a semantic version such as 0.2.0"
[ -d "$bundle" ] || fail "no bundle folder at $bundle"
[ -x "$bundle/Contents/MacOS/kalvoren" ] || fail "$bundle has no executable Contents/MacOS/kalvoren"
[[ "$base_url" =~ ^https:// ]] || fail "--base-url must be an https URL (the shell refuses anything else)"
if [ -n "$notes_file" ]; then
  [ -f "$notes_file" ] || fail "no notes file at $notes_file"
  notes=$(cat "$notes_file")
fi
if [ -z "$pub_date" ]; then
  pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
fi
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
rm -f "$archive" "$signature" "$out/latest.json" "$out/latest.json.minisig"
# Half a release is worse than none: a failed step takes what it wrote with it.
trap '[ $? = 0 ] || rm -f "$archive" "$signature" "$out/latest.json" "$out/latest.json.minisig"' EXIT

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
minisign_sign -s "$secret_key" -m "$archive" -x "$signature" -t "$trusted" \
  -c "signature from the Kalvoren release key" || fail "minisign could not sign $archive"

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

sign_release_list "$out/latest.json"

echo "make_release: $out/latest.json (valid until $(date -u -d "@$expires" +%Y-%m-%dT%H:%M:%SZ)), $archive and $signature for version $version"
echo "make_release: upload $ARCHIVE to $url, then latest.json and latest.json.minisig to the update endpoint"
