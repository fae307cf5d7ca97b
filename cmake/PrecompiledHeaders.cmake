# Precompiled framework headers.
#
# Most of a test file's compile time, and much of a program file's, went into
# parsing the framework's module headers (and GoogleTest's) once more for each
# file. A group of sources compiled with the same flags now parses them once,
# into a precompiled header that the compiler reads ahead of every source.
#
# A precompiled header must not change what a file means:
# - It holds headers from outside the project only (the framework's modules,
#   GoogleTest, Google Benchmark), never one of ours: an edit of ours rebuilds
#   what it rebuilt before.
# - The framework's configuration comes from the command line alone (the
#   JUCE_* and JucePlugin_* definitions), and no source of ours defines anything
#   before its first framework include, so a module read ahead of a source sees
#   the configuration it saw before.
# - The framework's own module sources define their configuration before they
#   include their module's header, so they never take a precompiled header;
#   neither do sources with flags of their own (the AVX2 lane kernels).
# - Targets share one header (REUSE_FROM) only where every flag that shapes the
#   parsed code is the same: the definitions the headers read, -fPIC or -fPIE,
#   the default visibility, the optimisation level. GCC refuses a header made
#   with other definitions or another code model (-Winvalid-pch, made an error
#   here so a refused header cannot go unnoticed as a slow build), but it does
#   not notice another default visibility: groups never mix those.

# The framework modules the program links, read in their dependency order (a
# module's header includes those it depends on).
set(KIV_PCH_FRAMEWORK_HEADERS
    <juce_core/juce_core.h>
    <juce_events/juce_events.h>
    <juce_data_structures/juce_data_structures.h>
    <juce_graphics/juce_graphics.h>
    <juce_gui_basics/juce_gui_basics.h>
    <juce_gui_extra/juce_gui_extra.h>
    <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_audio_processors/juce_audio_processors.h>)

# ccache caches a compile that reads a precompiled header only with these
# sloppiness settings: it cannot see which definitions or time macros the
# header's sources used. cmake/ccache-pch.sh sets them for exactly those
# compiles (and the header's own), so the framework's module sources, which
# use __DATE__ and __TIME__, keep ccache's strict handling.
if(CCACHE_PROGRAM)
    set(KIV_PCH_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/ccache-pch.sh ${CCACHE_PROGRAM})
endif()

# kiv_precompile_headers(<target> HEADERS <header>... | REUSE_FROM <target>)
# Gives the C++ sources of <target> a precompiled header of the given headers,
# or the one of another target of the same flags.
function(kiv_precompile_headers target)
    cmake_parse_arguments(PCH "" "REUSE_FROM" "HEADERS" ${ARGN})
    if(PCH_REUSE_FROM)
        target_precompile_headers(${target} REUSE_FROM ${PCH_REUSE_FROM})
    else()
        list(TRANSFORM PCH_HEADERS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
        target_precompile_headers(${target} PRIVATE ${PCH_HEADERS})
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=invalid-pch>)
    endif()
    if(KIV_PCH_LAUNCHER)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KIV_PCH_LAUNCHER}")
    endif()
    _kiv_framework_sources_without_pch(${target})
endfunction()

# The framework's module sources that <target> compiles (every source of a
# juce_* interface library, patched copies included) take no precompiled header.
function(_kiv_framework_sources_without_pch target)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_property(candidates DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    set(framework_sources)
    foreach(candidate IN LISTS candidates)
        if(candidate MATCHES "^juce_")
            get_target_property(sources ${candidate} INTERFACE_SOURCES)
            if(sources)
                list(APPEND framework_sources ${sources})
            endif()
        endif()
    endforeach()
    list(FILTER framework_sources INCLUDE REGEX "\\.(c|cc|cpp|cxx|mm)$")
    if(framework_sources)
        set_source_files_properties(${framework_sources} DIRECTORY ${target_dir}
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# kiv_source_definitions(<target> <source> <definition>...)
# Definitions that only <source> reads, given to it alone as <target> compiles
# it (one source may be compiled by several targets, each with its own values).
# A definition that holds a path of the build tree belongs here rather than on
# the whole target: ccache hashes a target's definitions into every compile that
# reads a precompiled header, so such a path on the target would keep a build
# in another folder (another worktree, a fresh build tree) from finding any of
# the target's sources in the cache.
function(kiv_source_definitions target source)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_filename_component(source "${source}" ABSOLUTE)
    foreach(definition IN LISTS ARGN)
        set_property(SOURCE "${source}" DIRECTORY ${target_dir} APPEND PROPERTY COMPILE_DEFINITIONS
            "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:${definition}>")
    endforeach()
endfunction()
