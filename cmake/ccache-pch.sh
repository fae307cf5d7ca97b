#!/bin/sh
# Compiler launcher of the targets with a precompiled header:
#   ccache-pch.sh <ccache> <compiler> <arguments>...
# A compile that makes or reads the header (cmake_pch.hxx) runs with the
# sloppiness ccache needs to cache it; every other compile runs as before.
ccache="$1"
shift
case " $* " in
    *cmake_pch.hxx*)
        CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
        export CCACHE_SLOPPINESS
        ;;
esac
exec "$ccache" "$@"
