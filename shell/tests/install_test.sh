#!/bin/sh
# Installs the build into a fresh prefix (with a blank in its path) and checks
# what a desktop finds there: the layout, the desktop entry, the program's
# library, and the program started through its entry showing its window.
#   install_test.sh BUILD LAUNCH_ENTRY
set -u
build=$1
launch=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/murvanto-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/opt/mur vanto"
app_id=com.orbisfield.murvanto
entry="$prefix/share/applications/$app_id.desktop"
failures=0
check() { # name, command...
	name=$1
	shift
	if "$@" >"$work/out" 2>&1; then
		echo "ok $name"
	else
		echo "FAIL $name:"
		cat "$work/out"
		failures=$((failures + 1))
	fi
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
	echo "FAIL cmake --install:"
	cat "$work/install.log"
	exit 1
fi
for file in bin/murvanto libexec/murvanto/murvanto_query_worker lib/libduckdb.so "share/applications/$app_id.desktop" \
	"share/icons/hicolor/32x32/apps/$app_id.png" "share/icons/hicolor/128x128/apps/$app_id.png" \
	"share/icons/hicolor/128x128@2/apps/$app_id.png"; do
	check "installs $file" test -f "$prefix/$file"
done
check "the program is executable" test -x "$prefix/bin/murvanto"
check "the query worker is executable" test -x "$prefix/libexec/murvanto/murvanto_query_worker"

# desktop-file-validate prints its errors, warnings and hints: none is wanted.
check "the desktop entry validates cleanly" sh -c \
	'out=$(desktop-file-validate "$1" 2>&1); status=$?; printf "%s\n" "$out"; [ "$status" -eq 0 ] && [ -z "$out" ]' \
	sh "$entry"
check "the entry starts the installed program" grep -qxF "Exec=\"$prefix/bin/murvanto\"" "$entry"
check "the entry names the installed icon" grep -qxF "Icon=$app_id" "$entry"
check "the entry declares no file types" sh -c '! grep -q "^MimeType=" "$1"' sh "$entry"
check "the program looks for its libraries in ../lib" sh -c \
	'readelf -d "$1" | grep -E "\((RUNPATH|RPATH)\)" | grep -qF "[\$ORIGIN/../lib]"' sh "$prefix/bin/murvanto"
check "the program finds the installed DuckDB" sh -c \
	'env -u LD_LIBRARY_PATH ldd "$1" | grep -qF "libduckdb.so => $2/bin/../lib/libduckdb.so"' sh "$prefix/bin/murvanto" "$prefix"
check "the query worker finds the installed DuckDB" sh -c \
	'env -u LD_LIBRARY_PATH ldd "$1" | grep -qF "libduckdb.so => $2/libexec/murvanto/../../lib/libduckdb.so"' \
	sh "$prefix/libexec/murvanto/murvanto_query_worker" "$prefix"

# Started as a desktop's launcher starts it, with a home of its own.
home="$work/home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
env -u LD_LIBRARY_PATH dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
	"$launch" "$entry" Murvanto 90 >"$work/launch.out" 2>&1
check "the entry starts the program and its window shows" grep -qx "window 1440x900" "$work/launch.out"
if [ "$failures" -ne 0 ]; then cat "$work/launch.out"; fi
check "the program's setup ran in its data folder" test -d "$XDG_DATA_HOME/$app_id/projects"

[ "$failures" -eq 0 ]
