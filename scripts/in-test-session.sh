#!/usr/bin/env bash
# Runs a command inside what the tests need around them: a network of its
# own where it can have one, a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), a virtual X display and, beside it, a
# headless Wayland compositor (sway).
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
  # A runtime folder of its own for everything the session starts (the
  # accessibility bus, the keyring's control socket): two runs side by side,
  # or a run after one that left its sockets, never meet there.
  ORMELVIK_TEST_RUNTIME_DIR="$(mktemp -d /tmp/ormelvik-test-runtime.XXXXXX)"
  chmod 700 "$ORMELVIK_TEST_RUNTIME_DIR"
  export ORMELVIK_TEST_RUNTIME_DIR XDG_RUNTIME_DIR="$ORMELVIK_TEST_RUNTIME_DIR"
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

# The Wayland compositor, headless and without Xwayland. Its socket is
# handed on as ORMELVIK_TEST_WAYLAND_DISPLAY (an absolute path) rather than
# as WAYLAND_DISPLAY: GTK prefers Wayland when it finds one, and every test
# that does not ask for it stays on the X display. Sway refuses to run as
# root, so under root it runs as nobody; root reaches its sockets anyway.
sway_pid=""
sway_dir=""
start_sway() {
  command -v sway >/dev/null || { echo "in-test-session: no sway, the Wayland tests will be skipped" >&2; return 0; }
  sway_dir="$(mktemp -d /tmp/ormelvik-test-wayland.XXXXXX)"
  chmod 700 "$sway_dir"
  printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x1024\n' >"$sway_dir/config"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$sway_dir" "$sway_dir/config"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  env -i PATH="$PATH" HOME="$sway_dir" XDG_RUNTIME_DIR="$sway_dir" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_user[@]}" sway -c "$sway_dir/config" >"$sway_dir/sway.log" 2>&1 &
  sway_pid=$!
  local i
  # Up to 30 s: a two-core machine under load starts it in seconds.
  for i in $(seq 300); do
    # Sway names its socket itself (wayland-1 in a folder of its own).
    if compgen -G "$sway_dir/wayland-*[0-9]" >/dev/null && compgen -G "$sway_dir/sway-ipc.*.sock" >/dev/null; then
      ORMELVIK_TEST_WAYLAND_DISPLAY="$(compgen -G "$sway_dir/wayland-*[0-9]" | head -n1)"
      export ORMELVIK_TEST_WAYLAND_DISPLAY
      ORMELVIK_TEST_SWAYSOCK="$(compgen -G "$sway_dir/sway-ipc.*.sock" | head -n1)"
      export ORMELVIK_TEST_SWAYSOCK
      start_keyboard
      return 0
    fi
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.1
  done
  # Installed but not running is a fault of the session, not a reason to
  # leave the Wayland half of the window tests out: they fail, saying why.
  ORMELVIK_TEST_WAYLAND_FAILED="sway did not start: $(tail -n 5 "$sway_dir/sway.log" 2>/dev/null | tr '\n' ' ')"
  export ORMELVIK_TEST_WAYLAND_FAILED
  echo "in-test-session: $ORMELVIK_TEST_WAYLAND_FAILED" >&2
}
# A keyboard on the compositor's seat: without one no window ever has the
# focus there, and what the focus decides (the clipboard, above all) cannot
# be tried. The virtual keyboard lives as long as the program that made it,
# which only waits here: it types nothing.
keyboard_pid=""
start_keyboard() {
  command -v wtype >/dev/null || { echo "in-test-session: no wtype, the compositor has no keyboard" >&2; return 0; }
  WAYLAND_DISPLAY="$ORMELVIK_TEST_WAYLAND_DISPLAY" wtype -s 86400000 '' >/dev/null 2>&1 &
  keyboard_pid=$!
}
start_sway
cleanup() {
  if [ -n "$keyboard_pid" ]; then kill "$keyboard_pid" 2>/dev/null || true; fi
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$sway_pid" ]; then kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true; fi
  rm -rf "$XDG_DATA_HOME"
  if [ -n "${ORMELVIK_TEST_RUNTIME_DIR:-}" ]; then rm -rf "$ORMELVIK_TEST_RUNTIME_DIR"; fi
  if [ -n "$sway_dir" ]; then rm -rf "$sway_dir"; fi
}
trap cleanup EXIT
"$@"
