#!/bin/sh
# Runs a program against a Secret Service of its own: a private session bus with gnome-keyring,
# and HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a private folder, so that no test touches a
# real keyring. The keyring daemon is ended when the program ends; its exit status is the
# program's.
#
#   with_keyring.sh [--home <folder>] [--locked | --frozen | --no-service] [--] <program> [args]
#
#   (default)     the login keyring (created with a fixed password when new) is unlocked
#   --locked      the daemon starts without the password: an existing login keyring stays locked
#   --frozen      as the default, then the daemon is stopped (SIGSTOP): it keeps its bus name
#                 but answers nothing
#   --no-service  a session bus on which nothing provides the Secret Service, not even by
#                 activation
#   --home        keep the keyring in this folder, to open it again in a later run; otherwise a
#                 fresh temporary folder is used and removed
set -eu

KEYRING_PASSWORD=test-keyring-password
SECRETS=org.freedesktop.secrets

bus_call() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" "string:$SECRETS" 2>/dev/null
}

# The daemon has fully started once it owns the Secret Service name; asking earlier would make
# the bus activate a second daemon.
wait_for_service() {
  tries=0
  until bus_call NameHasOwner | grep -q 'boolean true'; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "with_keyring: the keyring daemon did not start" >&2; exit 70; }
    sleep 0.05
  done
}

# True while the process runs (a zombie left to an init that does not reap counts as gone).
running() {
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"
}

end_daemon() {
  pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  kill -CONT "$pid" 2>/dev/null || true
  tries=0
  while running "$pid" && [ "$tries" -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
  if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
}

if [ "${1:-}" = --inside ]; then
  # On the private bus.
  mode=$2
  shift 3
  if [ "$mode" = no-service ]; then
    exec "$@"
  fi
  if [ "$mode" = locked ]; then
    gnome-keyring-daemon --daemonize --components=secrets >/dev/null
  else
    printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  fi
  wait_for_service
  daemon=$(bus_call GetConnectionUnixProcessID | sed -n 's/.*uint32 //p')
  [ -n "$daemon" ] || { echo "with_keyring: no keyring daemon pid" >&2; exit 70; }
  if [ "$mode" = frozen ]; then kill -STOP "$daemon"; fi
  status=0
  "$@" || status=$?
  end_daemon "$daemon"
  exit "$status"
fi

mode=unlocked
home=
while [ $# -gt 0 ]; do
  case $1 in
    --home) home=$2; shift 2 ;;
    --locked) mode=locked; shift ;;
    --frozen) mode=frozen; shift ;;
    --no-service) mode=no-service; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with_keyring.sh [options] [--] program [args]" >&2; exit 64; }

temporary=
if [ -z "$home" ]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/velmoran-keyring-XXXXXX")
  temporary=$home
fi
mkdir -p "$home/data" "$home/runtime"
chmod 700 "$home/runtime"

# Nothing of the caller's own desktop session may leak in: no display (GLib would start a bus
# for it) and no bus address.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"

config=
if [ "$mode" = no-service ]; then
  # A session bus without any service folders, so nothing is activated on demand.
  config="$home/bus-without-services.conf"
  cat >"$config" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
fi

status=0
if [ -n "$config" ]; then
  dbus-run-session --config-file="$config" -- sh "$0" --inside "$mode" -- "$@" || status=$?
else
  dbus-run-session -- sh "$0" --inside "$mode" -- "$@" || status=$?
fi
if [ -n "$temporary" ]; then rm -rf "$temporary"; fi
exit "$status"
