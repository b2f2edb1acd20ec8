#!/bin/sh
# Start-up failures end the program with a clear sentence and its status.
#   startup_test.sh APP
set -u
app=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/murvanto-startup.XXXXXX")
trap 'rm -rf "$home"' EXIT
failures=0
expect() { # name, wanted status, wanted text, actual status, output file
	if [ "$4" -ne "$2" ] || ! grep -qF -- "$3" "$5"; then
		echo "FAIL $1: status $4 (wanted $2), output:"; cat "$5"
		failures=$((failures + 1))
	else
		echo "ok $1"
	fi
}
export HOME="$home" LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"

env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$home/out" 2>&1
expect "no display" 101 "No se pudo iniciar Murvanto: cannot open the display" $? "$home/out"

xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" "$app" --no-such-option >"$home/out" 2>&1
expect "unknown option" 2 "murvanto: unknown option --no-such-option" $? "$home/out"

# The application data folder is a file: the storage folder cannot be made.
mkdir -p "$home/data"
: >"$home/data/com.orbisfield.murvanto"
XDG_DATA_HOME="$home/data" xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" "$app" >"$home/out" 2>&1
expect "setup failure" 101 "Failed to setup app: " $? "$home/out"

[ "$failures" -eq 0 ]
