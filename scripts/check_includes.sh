#!/usr/bin/env bash
# Checks the one-way doors between the folders of source/: reads every
# #include "folder/..." line and fails on a forbidden direction or on an
# include circle across folders.
#
#   params                 includes no other folder of ours (it is the bottom room)
#   engine, samples        never include processor, state, widgets, editor,
#                          panels, mapping, browser or formats
#   samples                never includes engine or state
#   state                  never includes processor, widgets, editor, panels,
#                          mapping, browser or formats: it reaches the parameter model through
#                          state/IParameterModel.h, which the processor implements
#   processor              never includes widgets, panels, mapping, browser or
#                          editor: the editor is made in editor/KivEditorFactory.cpp
#   widgets                the shared look and widgets: never include panels,
#                          mapping, browser or editor
#   panels, mapping,       never include editor, the shell on top that builds them
#   browser
#   no include circle across folders
#   params, engine, samples include no JUCE module above the audio basics:
#                          no processor, GUI or plug-in format headers
#
# Usage: scripts/check_includes.sh [source-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="${1:-$root/source}"

forbidden_for() {
    case "$1" in
        params) echo "engine samples processor state widgets editor panels mapping browser formats" ;;
        engine) echo "processor state widgets editor panels mapping browser formats" ;;
        samples) echo "engine processor state widgets editor panels mapping browser formats" ;;
        state) echo "processor widgets editor panels mapping browser formats" ;;
        processor) echo "widgets editor panels mapping browser" ;;
        widgets) echo "editor panels mapping browser formats" ;;
        panels | mapping | browser) echo "editor formats" ;;
        *) echo "" ;;
    esac
}

# The folder's node in the circle check: every folder is its own room.
layer_of() {
    echo "$1"
}

failures=0
edges=""

for dir in "$source_dir"/*/; do
    room="$(basename "$dir")"
    forbidden="$(forbidden_for "$room")"

    while IFS=: read -r file line text; do
        target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([A-Za-z0-9_]+)\/.*/\1/' <<<"$text")"
        [ "$target" = "$room" ] && continue
        [ -d "$source_dir/$target" ] || continue
        if [ "$(layer_of "$room")" != "$(layer_of "$target")" ]; then
            edges+="$(layer_of "$room") $(layer_of "$target")"$'\n'
        fi
        for bad in $forbidden; do
            if [ "$target" = "$bad" ]; then
                echo "forbidden include: ${file#"$source_dir"/}:$line: $room -> $target: $text"
                failures=$((failures + 1))
            fi
        done
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$dir" || true)
done

# The lower rooms compile without the plug-in and GUI layers of the framework.
for room in params engine samples; do
    [ -d "$source_dir/$room" ] || continue
    while IFS= read -r hit; do
        echo "framework layer above the engine: ${hit#"$source_dir"/}"
        failures=$((failures + 1))
    done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<juce_(audio_processors|audio_utils|audio_plugin_client|gui_basics|gui_extra|graphics|opengl|data_structures)/' "$source_dir/$room" || true)
done

# Folder-level reachability: a -> b and b ->* a is a circle.
edges="$(sort -u <<<"$edges" | sed '/^$/d')"
reaches() { # from to visited
    local from="$1" to="$2" visited="$3" next
    for next in $(awk -v f="$from" '$1 == f { print $2 }' <<<"$edges"); do
        [ "$next" = "$to" ] && return 0
        case " $visited " in *" $next "*) continue ;; esac
        reaches "$next" "$to" "$visited $next" && return 0
    done
    return 1
}

while read -r from to; do
    [ -n "$from" ] || continue
    if reaches "$to" "$from" "$to"; then
        echo "include circle across folders: $from -> $to -> ... -> $from"
        failures=$((failures + 1))
    fi
done <<<"$edges"

if [ "$failures" -ne 0 ]; then
    echo "$failures include direction fault(s)"
    exit 1
fi
echo "include directions: ok"
