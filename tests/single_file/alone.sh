#!/usr/bin/env bash
# The release program copied alone into an empty folder opens its window, whose class is the
# launcher's identifier; neither it nor the other programs given link the window's toolkit.
#
#   alone.sh <release program> <identifier> [<other program>...]
#
# The window runs without a network (a namespace of its own: the release program would reach
# for the real website while its page loads); where none can be made the test is skipped (77).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

release=$1
id=$2
shift 2
here="$(cd "$(dirname "$0")" && pwd)"

for program in "$release" "$@"; do
  if readelf -d "$program" |
      grep -E '\(NEEDED\).*\[lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1)\.'; then
    fail "$program links the window's toolkit above itself"
  fi
done

isolate=()
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net --)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net --)
else
  echo "no network namespace can be made here: the window is not started"
  exit 77
fi

session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
mkdir -m 700 "$session/runtime" "$session/home" "$session/alone"
cp "$release" "$session/alone/velmoran-launcher"
wm_class=$(cd "$session/alone" && "${isolate[@]}" env -i PATH=/usr/bin:/bin \
  HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" NO_AT_BRIDGE=1 \
  xvfb-run -a dbus-run-session -- \
  /usr/bin/python3 "$here/../packaging/window_class.py" ./velmoran-launcher | head -n 1) ||
  wm_class=""
[ "$wm_class" = "$id $id" ] ||
  fail "the lone program's window class is '$wm_class', not '$id $id' (did it open a window?)"
[ "$(ls -A "$session/alone")" = velmoran-launcher ] ||
  fail "the lone program left files beside itself: $(ls -A "$session/alone")"
echo "the lone program opened its window ($wm_class)"
