#!/usr/bin/env bash
# Runs the Windows test host (built by scripts/build-windows.sh) under Wine:
# it loads the Windows VST3, VST2 and CLAP plug-ins and checks them as a host
# would. Headless: Wine gets a private prefix inside the build tree, and the
# whole run shares one Xvfb display of its own (JUCE's Windows code wants a
# display once any window exists, and mixing runs with and without one has
# crashed it).
#
#   tests/windows/run-wine-tests.sh [build tree] [gtest options]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="${1:-${KIV_WINDOWS_BUILD_DIR:-$root/build-windows}}"
shift || true
host="$build_dir/tests/kiv_windows_host.exe"

if [ ! -f "$host" ]; then
    echo "No Windows test host at $host: run scripts/build-windows.sh first." >&2
    exit 1
fi

export WINEPREFIX="$build_dir/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

inner="$(mktemp)"
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
set -euo pipefail
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
status=0
wine "$@" || status=$?
# The Wine server outlives the program; it must leave with this display.
wineserver -k || true
exit $status
INNER

exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$inner" "$host" "$@"
