#!/usr/bin/env bash
# The demo: installs what is missing, builds the client pointed at the
# stand-in service on this machine, starts the service and then the client.
# Sign in with a demo account in the browser that opens (password "demo"),
# drop files, and the link lands in the clipboard. Closing the window stops
# the service.
#
#   scripts/run-demo.sh
#
# ORMELVIK_DEMO_PORT (default 8780) moves the service; ORMELVIK_JOBS bounds
# the build's parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

port=${ORMELVIK_DEMO_PORT:-8780}
jobs=${ORMELVIK_JOBS:-$(nproc)}
base_url="http://127.0.0.1:${port}"
client_id="8d2c5a4e-1f7b-4c3d-9e6a-0b5f2d7c1a93"   # devservice's built-in client
build="$root/build/demo"

scripts/setup-deps.sh

echo "=== building the client for ${base_url}"
cmake -S . -B "$build" -G Ninja \
  -DORMELVIK_BASE_URL="$base_url" \
  -DORMELVIK_CLIENT_ID="$client_id" \
  -DORMELVIK_MANIFEST_URL="${base_url}/repo.json" \
  -DORMELVIK_BUILD_APP=ON -DORMELVIK_BUILD_TESTS=OFF -DORMELVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
if [ ! -x "$build/ormelvik" ]; then
  echo "run-demo: the build made no $build/ormelvik" >&2
  exit 1
fi

echo "=== installing the stand-in service's packages"
stamp="$build/devservice-npm-ci.stamp"
if [ ! -d devservice/node_modules ] || [ devservice/package-lock.json -nt "$stamp" ]; then
  (cd devservice && npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi

# The demo keeps its own data and its own configuration folder, so it
# neither meets nor changes a client installed for real on this machine.
data="$build/devservice-data"
config="$build/config"
log="$build/devservice.log"
ready="$build/devservice.ready"
mkdir -p "$data" "$config"
rm -f "$ready"

echo "=== starting the stand-in service on ${base_url} (log: ${log#"$root"/})"
DEVSERVICE_PORT="$port" DEVSERVICE_CLIENT_ID="$client_id" DEVSERVICE_DATA_DIR="$data" \
  DEVSERVICE_READY_FILE="$ready" node devservice/src/main.js >"$log" 2>&1 &
service_pid=$!
stop_service() {
  if kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 300); do
  [ -s "$ready" ] && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "run-demo: the service did not start (is port ${port} taken? ORMELVIK_DEMO_PORT picks another):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$ready" ]; then
  echo "run-demo: the service is not ready after 30 s; see $log" >&2
  exit 1
fi

cat <<EOF
=== starting the client
    Sign in with a demo account in the browser (password "demo"):
      demo@ormelvik.test, alex.martin@atelier-lumen.test, sam.durand@coop-riviere.test
    Stored links: ${data#"$root"/}/links. Close the window to stop the demo.
EOF
status=0
XDG_CONFIG_HOME="$config" "$build/ormelvik" || status=$?
exit "$status"
