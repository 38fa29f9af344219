#!/usr/bin/env bash
# Runs a command inside what the tests need around them: a network of its
# own where it can have one, a private D-Bus session with an unlocked
# gnome-keyring (Secret Service) and a virtual X display.
# Used as:  scripts/in-test-session.sh ctest ...
set -euo pipefail
if [ -z "${ORMELVIK_IN_TEST_SESSION:-}" ]; then
  # The tests use fixed loopback ports, the sign-in's callback port 25535
  # above all: in a network namespace of its own (loopback only), no other
  # program on the machine holds them and two test runs side by side never
  # meet. That takes root (as CI runs); elsewhere, or with
  # ORMELVIK_TEST_NETWORK=shared, the machine's network is used and the
  # tests that need the port say when another program holds it.
  if [ -z "${ORMELVIK_TEST_NETWORK:-}" ]; then
    if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
      ORMELVIK_TEST_NETWORK=own exec unshare --net -- "$0" "$@"
    fi
    export ORMELVIK_TEST_NETWORK=shared
  fi
  if [ "$ORMELVIK_TEST_NETWORK" = own ]; then
    ip link set lo up
  fi
  export ORMELVIK_IN_TEST_SESSION=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
# A throwaway home for the keyring, so no test touches the user's own.
export XDG_DATA_HOME="$(mktemp -d /tmp/ormelvik-test-data.XXXXXX)"
# The daemon creates and unlocks the "login" keyring (the default collection)
# only for a non-empty password; with an empty one every write would wait
# for an interactive prompt.
eval "$(printf 'ormelvik-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon does not always say its process id; ask our private bus which
# process holds the Secret Service name, which is ours alone (the newest
# daemon on the machine may be another test run's, or the user's own).
# Never "kill 0": that would end the whole process group, the caller's test
# run included.
keyring_pid="${GNOME_KEYRING_PID:-}"
if [ -z "$keyring_pid" ]; then
  keyring_pid="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
    | awk '{print $2}' || true)"
fi
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$XDG_DATA_HOME"
}
trap cleanup EXIT
"$@"
