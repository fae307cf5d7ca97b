#!/usr/bin/env bash
# Runs the Windows tests (built by scripts/build-windows.sh) under Wine: the
# program's sample decoding, cross-built, and the test host, which loads the
# Windows VST3, VST2 and CLAP plug-ins and checks them as a host would.
# Headless: Wine gets a private prefix inside the build tree, and the whole
# run shares one Xvfb display of its own (JUCE's Windows code wants a display
# once any window exists, and mixing runs with and without one has crashed it).
#
#   tests/windows/run-wine-tests.sh [build tree] [gtest options]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="${1:-${KIV_WINDOWS_BUILD_DIR:-$root/build-windows}}"
shift || true
build_dir="$(cd "$build_dir" && pwd)"
host="$build_dir/tests/kiv_windows_host.exe"
decoding="$build_dir/tests/kiv_windows_decoding_tests.exe"

if [ ! -f "$host" ] || [ ! -f "$decoding" ]; then
    echo "No Windows tests in $build_dir/tests: run scripts/build-windows.sh first." >&2
    exit 1
fi

# Self-contained plug-ins: no MinGW runtime or codec DLL may be imported, as a
# Windows user has none of them (and Wine would not say which one is missing).
artefacts="$build_dir/KivSampler_artefacts/Release"
for plugin in "$artefacts/VST3/Kiv-Sampler.vst3/Contents/x86_64-win/Kiv-Sampler.vst3" \
              "$artefacts/VST/Kiv-Sampler.dll" "$artefacts/CLAP/Kiv-Sampler.clap"; do
    imports="$(x86_64-w64-mingw32-objdump -p "$plugin" | awk '/DLL Name:/ { print tolower($3) }')"
    foreign="$(echo "$imports" | grep -E '^(lib|zlib)|ogg|vorbis|flac|mpg123|png|jpeg|pthread|stdc' || true)"
    if [ -n "$foreign" ]; then
        echo "$plugin imports DLLs that Windows does not have: $foreign" >&2
        exit 1
    fi
done

export WINEPREFIX="$build_dir/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Two of the CLAP host's tests are about Linux only: the message pump's file
# descriptors and timers (Windows delivers JUCE's messages through the host's
# own message loop) and embedding in an X11 window (the Windows host's editor
# tests embed in a Win32 window instead).
export GTEST_FILTER="${GTEST_FILTER:--HostOffers/ClapMessageLoopTest.*:ClapHostTest.OffersTheEditorForEmbeddingInAnX11Window}"

inner="$(mktemp)"
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
set -euo pipefail
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
# A tuning library that an earlier run's test installed (a plug-in keeps it
# loaded, so that test cannot always delete it) must not be found by this run.
rm -rf "$WINEPREFIX/drive_c/Program Files/Common Files/MTS-ESP"
status=0
decoding="$1"
shift
wine "$decoding" || status=$?
wine "$@" || status=$?
# The Wine server outlives the program; it must leave with this display.
wineserver -k || true
exit $status
INNER

xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$inner" "$decoding" "$host" "$@"
