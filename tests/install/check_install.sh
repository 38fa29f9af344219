#!/usr/bin/env bash
# Installs the built program into a temporary prefix and builds its Debian
# package, then checks what each holds.
#   check_install.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
app_id="eu.ormelvik.Ormelvik"
work=$(mktemp -d /tmp/ormelvik-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need_file() { [ -f "$1" ] || fail "missing $1"; }

echo "--- cmake --install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

[ -x "$prefix/bin/ormelvik" ] || fail "no executable bin/ormelvik"
desktop="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
need_file "$desktop"
need_file "$metainfo"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
  # Files from the file manager ("Open with", for any file) on its command line.
  grep -qx "Exec=ormelvik %F" "$desktop" || fail "desktop entry does not start ormelvik with the files"
  grep -qx "MimeType=application/octet-stream;" "$desktop" || fail "desktop entry does not take any file"
  grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry names another icon"
  grep -qx "Name=ormel.vik" "$desktop" || fail "desktop entry has another name"
  # The window's WM_CLASS, and the Wayland app id, are the entry's id.
  grep -qx "StartupWMClass=$app_id" "$desktop" || fail "desktop entry does not match the window's class"
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 \
    || { cat "$work/appstream.log" >&2; fail "metainfo does not validate"; }
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo has another id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "metainfo does not launch the desktop entry"
  grep -q '<release version="0.4.1"' "$metainfo" || fail "metainfo names another version"
fi
for size in 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  need_file "$png"
  [ -f "$png" ] && { file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not a ${size}x${size} PNG"; }
done
need_file "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"
# As a desktop shell finds a window's icon where windows carry none
# (Wayland): from the app id to the desktop entry (which GLib takes only
# when its program is on the PATH), from its Icon to the theme's file.
found=$(PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$work/none" /usr/bin/python3 - "$app_id" "$prefix/share/icons" <<'PY' 2>"$work/icon.log" || true
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
entry = Gio.DesktopAppInfo.new(sys.argv[1] + ".desktop")
if entry is None:
    sys.exit("no desktop entry for " + sys.argv[1])
theme = Gtk.IconTheme.new()
# The installed icons, in the hicolor theme whose index the system has.
theme.set_search_path([sys.argv[2], "/usr/share/icons"])
info = theme.lookup_by_gicon(entry.get_icon(), 48, 0)
print(info.get_filename() if info else "")
PY
)
[ "$found" = "$prefix/share/icons/hicolor/48x48/apps/$app_id.png" ] \
  || { cat "$work/icon.log" >&2; fail "the icon is not found by the id $app_id (found: '$found')"; }

echo "--- cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/ormelvik_*.deb 2>/dev/null | head -n1 || true)
if [ -z "$deb" ]; then
  fail "no .deb built"
else
  info=$(dpkg-deb -I "$deb")
  echo "$info" | grep -q "^ Package: ormelvik$" || fail "package name"
  echo "$info" | grep -q "^ Version: 0.4.1$" || fail "package version"
  depends=$(echo "$info" | sed -n 's/^ Depends: //p')
  echo "Depends: $depends"
  # The libraries the program uses must be the package's dependencies: the
  # window's always, and the others as soon as the program calls into them.
  expected=(libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0)
  imports=$(nm -D --undefined-only "$prefix/bin/ormelvik" | awk '{print $NF}')
  grep -q '^curl_' <<<"$imports" && expected+=(libcurl4)
  grep -q '^secret_' <<<"$imports" && expected+=(libsecret-1-0)
  grep -Eq '^(EVP_|RAND_|OPENSSL_|CRYPTO_)' <<<"$imports" && expected+=(libssl3)
  echo "expected among them: ${expected[*]}"
  for lib in "${expected[@]}"; do
    case ", $depends," in
      *", $lib "* | *", $lib,"*) ;;
      *) fail "no dependency on $lib" ;;
    esac
  done
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in ./usr/bin/ormelvik "./usr/share/applications/$app_id.desktop" \
           "./usr/share/metainfo/$app_id.metainfo.xml" \
           "./usr/share/icons/hicolor/256x256/apps/$app_id.png" \
           "./usr/share/icons/hicolor/512x512/apps/$app_id.png" \
           "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
    echo "$contents" | grep -qx "$f" || fail "package lacks $f"
  done
  # Nothing outside /usr, and nothing of the build or the tests.
  echo "$contents" | grep -Ev '^\./$|^\./usr(/|$)' && fail "package has files outside /usr"
  echo "$contents" | grep -E 'ormelvik_e2e|_test$|devservice' && fail "package carries test programs"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install and package checks passed"
