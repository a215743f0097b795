#!/usr/bin/env bash
# The update path end to end on this machine, in one command:
#   ./scripts/update-demo.sh
# Makes a demo signing key (no password, kept in build/demo), builds Kalvoren 0.1.0 and 0.2.0 with
# that key and the endpoint https://127.0.0.1:<port>/latest.json, makes a signed release of 0.2.0
# (the archive and the list, each with its signature), serves it over HTTPS on the loopback address (a CA made here, trusted by the application
# through SSL_CERT_FILE), copies 0.1.0 to a temporary folder and opens it there. The badge beside
# the version label then offers "UPDATE TO V0.2.0".
#
# With a display, the application opens on it and the server runs until Ctrl-C. Without one, it
# runs on a virtual screen for KALVOREN_DEMO_SECONDS (default 12), saves build/demo/screenshot.png
# and stops. KALVOREN_DEMO_PORT (default 18443) chooses the port; builds reuse their folders
# (build/demo-0.1.0, build/demo-0.2.0), so a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${KALVOREN_DEMO_HEADLESS:-}" ]; then
  export KALVOREN_DEMO_HEADLESS=1
  exec scripts/with_display.sh "$0" "$@"
fi

./scripts/setup.sh
port=${KALVOREN_DEMO_PORT:-18443}
endpoint="https://127.0.0.1:$port/latest.json"
demo=build/demo
mkdir -p "$demo"

say() { echo "update-demo: $*"; }

# The demo key is made once per build folder; it signs nothing but this demo.
if [ ! -f "$demo/demo.key" ]; then
  say "making the demo signing key (no password) in $demo"
  minisign -G -W -f -p "$demo/demo.pub" -s "$demo/demo.key" >/dev/null
fi
pubkey=$(base64 -w0 "$demo/demo.pub")

build() {
  local version=$1 dir=build/demo-$1
  say "building $version into $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVOREN_BUILD_TESTS=OFF \
    -DKALVOREN_BUILD_BENCH=OFF -DKALVOREN_VERSION="$version" -DKALVOREN_UPDATE_PUBKEY="$pubkey" \
    -DKALVOREN_UPDATE_ENDPOINT="$endpoint" >/dev/null
  cmake --build "$dir" --parallel "${KALVOREN_BUILD_JOBS:-$(nproc)}"
}
build 0.1.0
build 0.2.0

say "making the release of 0.2.0"
tools/make_release.sh --bundle build/demo-0.2.0/Kalvoren.app --version 0.2.0 \
  --secret-key "$demo/demo.key" --public-key "$demo/demo.pub" --no-password \
  --base-url "https://127.0.0.1:$port" --notes "Kalvoren 0.2.0, the update demo's release" \
  --out "$demo/www"

# A CA of our own for the loopback server; only the demo's application trusts it.
if [ ! -f "$demo/server.pem" ]; then
  say "making a CA and a certificate for 127.0.0.1"
  (
    cd "$demo"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
      -subj "/CN=Kalvoren update demo CA" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 \
      -extfile server.ext 2>/dev/null
  )
fi

install_dir=$(mktemp -d "${TMPDIR:-/tmp}/kalvoren-demo.XXXXXX")
server_pid="" app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$install_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

node scripts/update_demo_server.mjs "$demo/www" "$port" "$demo/server.key" "$demo/server.pem" \
  > >(tee "$demo/server.log") &
server_pid=$!
# Ready once it answers over TLS with our CA (any status); the manifest itself is left for the app.
ready() { curl -s --cacert "$demo/ca.pem" -o /dev/null "https://127.0.0.1:$port/ready"; }
up=0
for _ in $(seq 100); do
  if ready; then up=1 && break; fi
  sleep 0.1
done
[ "$up" = 1 ] || { say "the server did not start on port $port"; exit 1; }

cp -a build/demo-0.1.0/Kalvoren.app "$install_dir/"
app="$install_dir/Kalvoren.app/Contents/MacOS/kalvoren"
say "opening 0.1.0 from $install_dir/Kalvoren.app"
export SSL_CERT_FILE="$PWD/$demo/ca.pem"
# What the program keeps (the newest release list it accepted, the page's storage) stays in the
# temporary folder, not in the user's own data folder.
export XDG_DATA_HOME="$install_dir/data"

if [ -n "${KALVOREN_DEMO_HEADLESS:-}" ]; then
  "$app" &
  app_pid=$!
  sleep "${KALVOREN_DEMO_SECONDS:-12}"
  import -window root "$demo/screenshot.png"
  say "screenshot: $demo/screenshot.png"
  grep -q 'GET /latest.json -> 200 (kalvoren-updater/0.1.0)' "$demo/server.log" || { say "the application did not ask for latest.json"; exit 1; }
  grep -q 'GET /latest.json.minisig -> 200 (kalvoren-updater/0.1.0)' "$demo/server.log" ||
    { say "the application did not ask for the list's signature"; exit 1; }
  say "0.1.0 fetched the signed release list of 0.2.0; the screenshot shows its badge"
else
  "$app" &
  app_pid=$!
  say "click UPDATE TO V0.2.0 in the window's header, then RESTART TO UPDATE; Ctrl-C stops the server"
  wait "$server_pid"
fi
