#!/bin/sh
# Runs the end-to-end suite headless: a private session bus with an unlocked
# keyring, a virtual screen, and a fresh home for the program's data.
#   run-e2e.sh APP ARTIFACTS [runner options and files...]
set -eu
app=$1
artifacts=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
home=$(mktemp -d "${TMPDIR:-/tmp}/murvanto-e2e.XXXXXX")
# The home goes when the run ends, however it ends; the script then exits
# with the run's own status. A web process that outlives the run can still be
# writing its caches there, so the removal is retried and never fails the run.
remove_home() {
  for _ in 1 2 3 4 5; do
    rm -rf "$home" 2>/dev/null && return 0
    sleep 1
  done
  echo "run-e2e: could not remove $home" >&2
}
trap 'remove_home || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME="$home"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
status=0
# The virtual screen runs with -noreset: by default it resets when its last
# client leaves, and a program that connects during the reset (the next test
# file's, started as the last one closes) is dropped before its first answer,
# so it cannot open the display and its session never starts.
dbus-run-session -- sh -c '
  here=$0 app=$1 artifacts=$2
  shift 2
  printf %s e2e-keyring-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp -noreset" node "$here/run.mjs" --app "$app" --artifacts "$artifacts" "$@"
' "$here" "$app" "$artifacts" "$@" || status=$?
exit "$status"
