#!/usr/bin/env bash
# Runs the Windows tests (built by scripts/build-windows.sh) under Wine: the
# program's sample decoding, cross-built; the benchmark rows' sound, rendered
# by the cross-built program and by the Linux build (kiv_scenario_render, from
# KIV_LINUX_SCENARIO_RENDER or the build tree "build") and compared; and the
# test host, which loads the Windows VST3, VST2 and CLAP plug-ins and checks
# them as a host would.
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
scenarios="$build_dir/tests/kiv_windows_scenario_tests.exe"
linux_render="${KIV_LINUX_SCENARIO_RENDER:-$root/build/tests/kiv_scenario_render}"

if [ ! -f "$host" ] || [ ! -f "$decoding" ] || [ ! -f "$scenarios" ]; then
    echo "No Windows tests in $build_dir/tests: run scripts/build-windows.sh first." >&2
    exit 1
fi
if [ ! -x "$linux_render" ]; then
    echo "No Linux scenario renderer at $linux_render: build the Linux target kiv_scenario_render" \
         "(or point KIV_LINUX_SCENARIO_RENDER at it)." >&2
    exit 1
fi
# Both builds' renders stay in the Windows tree for a look afterwards
# (scripts/bench_compare_audio.py <folder>/linux <folder>/windows).
scenario_audio="$build_dir/tests/scenario-audio"
rm -rf "$scenario_audio"
mkdir -p "$scenario_audio/linux"

# Self-contained plug-ins: they may import only DLLs that come with Windows
# itself (a MinGW runtime, codec or any other DLL is missing on a user's
# machine, and Wine would not say which one). Any name not listed fails.
windows_dlls="advapi32 avrt bcrypt cfgmgr32 comctl32 comdlg32 crypt32 d2d1 d3d9 d3d11 dbghelp dnsapi
dsound dwmapi dwrite dxgi gdi32 gdiplus glu32 hid imm32 iphlpapi kernel32 ksuser mpr msimg32 msvcrt
netapi32 ntdll ole32 oleacc oleaut32 opengl32 powrprof propsys psapi rpcrt4 secur32 setupapi shcore
shell32 shlwapi ucrtbase urlmon user32 userenv usp10 uxtheme version winhttp wininet winmm
winspool.drv ws2_32 wsock32 wtsapi32"
artefacts="$build_dir/KivSampler_artefacts/Release"
for plugin in "$artefacts/VST3/Kiv-Sampler.vst3/Contents/x86_64-win/Kiv-Sampler.vst3" \
              "$artefacts/VST/Kiv-Sampler.dll" "$artefacts/CLAP/Kiv-Sampler.clap"; do
    imports="$(x86_64-w64-mingw32-objdump -p "$plugin" | awk '/DLL Name:/ { print tolower($3) }')"
    if [ -z "$imports" ]; then
        echo "$plugin: no import table found" >&2
        exit 1
    fi
    foreign=""
    for dll in $imports; do
        case " $(echo $windows_dlls) " in
            *" ${dll%.dll} "*|*" $dll "*) ;;
            api-ms-win-*) ;; # the system's API sets
            *) foreign="$foreign $dll" ;;
        esac
    done
    if [ -n "$foreign" ]; then
        echo "$plugin imports DLLs that do not come with Windows:$foreign" >&2
        exit 1
    fi
    # A version resource names the product and its version (UTF-16 texts).
    if ! strings -e l "$plugin" | grep -qx "ProductVersion"; then
        echo "$plugin has no version resource" >&2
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
decoding="$1" scenarios="$2" linux_render="$3" scenario_audio="$4"
shift 4
# The Linux renders run beside the decoding tests.
"$linux_render" "$scenario_audio/linux" > "$scenario_audio/linux.log" 2>&1 &
linux_pid=$!
wine "$decoding" || status=$?
linux_status=0
wait "$linux_pid" || linux_status=$?
echo "Linux build's renders:"
cat "$scenario_audio/linux.log"
if [ "$linux_status" -ne 0 ]; then
    echo "The Linux build did not render every scenario." >&2
    status=$linux_status
fi
KIV_SCENARIO_AUDIO="Z:$scenario_audio" wine "$scenarios" \
    "--gtest_output=xml:Z:$scenario_audio/windows-scenarios.xml" || status=$?
wine "$@" || status=$?
# The Wine server outlives the program; it must leave with this display.
wineserver -k || true
exit $status
INNER

xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$inner" "$decoding" "$scenarios" "$linux_render" "$scenario_audio" "$host" "$@"
