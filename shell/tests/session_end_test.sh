#!/bin/sh
# The end of the desktop session (SIGTERM, or SIGHUP from a hung-up session)
# closes the program as its window's close button does: the service's closing
# runs and the program exits 0 instead of dying by the signal.
#   session_end_test.sh APP
set -u
app=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/murvanto-session-end.XXXXXX")
# The page's helper processes may still be writing their caches for a moment.
trap 'rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }' EXIT
export HOME="$home" LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
failures=0
for signal in TERM HUP; do
	rm -rf "$home/data" "$home/pid" "$home/status"
	xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" sh -c \
		'"$1" >"$2/out" 2>&1 & echo $! >"$2/pid"; wait $!; echo $? >"$2/status"' sh "$app" "$home" &
	runner=$!
	# The storage folder is made once the window and its signal handling exist.
	tries=0
	while [ ! -d "$home/data/com.orbisfield.murvanto/projects" ] && [ "$tries" -lt 1200 ]; do
		sleep 0.1
		tries=$((tries + 1))
	done
	if [ ! -s "$home/pid" ] || [ "$tries" -ge 1200 ]; then
		echo "FAIL SIG$signal: the program did not start"; cat "$home/out" 2>/dev/null
		failures=$((failures + 1))
		kill "$runner" 2>/dev/null
		wait "$runner"
		continue
	fi
	kill -s "$signal" "$(cat "$home/pid")"
	wait "$runner"
	status=$(cat "$home/status" 2>/dev/null || echo none)
	if [ "$status" != 0 ]; then
		echo "FAIL SIG$signal: status $status (wanted 0, the closing path), output:"; cat "$home/out"
		failures=$((failures + 1))
	else
		echo "ok SIG$signal closes as the window does"
	fi
done
[ "$failures" -eq 0 ]
