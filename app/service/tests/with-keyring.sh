#!/bin/sh
# Runs a test binary against a Secret Service of its own:
#   unlocked        a fresh session bus with an unlocked gnome-keyring
#   never-unlocked  a fresh session bus whose keyring daemon starts on demand
#                   and is never unlocked (its login collection does not exist)
#   no-bus          no session bus and no display to start one from
# HOME is a fresh directory, so the user's own keyring is never touched.
set -eu
mode=$1
shift
HOME=$(mktemp -d)
export HOME
unset XDG_DATA_HOME XDG_RUNTIME_DIR GNOME_KEYRING_CONTROL
trap 'rm -rf "$HOME"' EXIT
case "$mode" in
unlocked)
	dbus-run-session -- sh -c 'printf %s test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
	;;
never-unlocked)
	dbus-run-session -- "$@"
	;;
no-bus)
	env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY "$@"
	;;
*)
	echo "unknown mode: $mode" >&2
	exit 2
	;;
esac
