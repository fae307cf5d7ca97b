# The Windows x64 side of the build, cross-compiled with MinGW-w64 (see
# scripts/mingw-w64-x86_64.cmake and scripts/build-windows.sh). Included from
# the top-level CMakeLists.txt only when the target system is Windows.

# JUCE's CMake package links libpng and libjpeg only on Linux; on Windows they
# come from the static libraries built from Debian's sources.
pkg_check_modules(KIV_WINDOWS_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)
# mpg123's Windows file code uses the shell's path functions.
target_link_libraries(KivSampler PRIVATE PkgConfig::KIV_WINDOWS_IMAGES shlwapi)

# Our VST2 forwarding headers include Debian's fst headers from
# /usr/include/pluginterfaces/fst. The rest of /usr/include holds the build
# machine's C library and must stay out of the MinGW include path, so only fst
# is copied beside the build.
set(KIV_WINDOWS_FST_DIR ${CMAKE_BINARY_DIR}/windows-include)
file(COPY /usr/include/pluginterfaces/fst DESTINATION ${KIV_WINDOWS_FST_DIR}/pluginterfaces)
set_property(TARGET juce_vst2_sdk APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${KIV_WINDOWS_FST_DIR})

# Hosts look for Kiv-Sampler.dll, not the lib-prefixed name MinGW would give.
set_target_properties(KivSampler_VST PROPERTIES PREFIX "")

# The delivered modules carry no symbol tables (they would double their size),
# no link time stamp (two builds of one source give the same bytes) and a
# version resource naming the product, its maker and its version.
set(kiv_rc_rows
    "KivSampler_VST3|VST3|Kiv-Sampler.vst3"
    "KivSampler_VST|VST2|Kiv-Sampler.dll"
    "KivSampler_CLAP|CLAP|Kiv-Sampler.clap")
foreach(kiv_rc_row ${kiv_rc_rows})
    string(REPLACE "|" ";" kiv_rc_fields "${kiv_rc_row}")
    list(GET kiv_rc_fields 0 kiv_format_target)
    list(GET kiv_rc_fields 1 KIV_RC_FORMAT)
    list(GET kiv_rc_fields 2 KIV_RC_FILE_NAME)
    if(TARGET ${kiv_format_target})
        target_link_options(${kiv_format_target} PRIVATE $<$<CONFIG:Release>:-s> -Wl,--no-insert-timestamp)
        set(kiv_rc_file ${CMAKE_BINARY_DIR}/windows-resources/${kiv_format_target}.rc)
        configure_file(${CMAKE_SOURCE_DIR}/resources/windows/KivVersion.rc.in ${kiv_rc_file} @ONLY)
        target_sources(${kiv_format_target} PRIVATE ${kiv_rc_file})
    endif()
endforeach()

# The console host that proves the Windows plug-ins under Wine.
if(KIV_BUILD_WINDOWS_HOST)
    add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/host ${CMAKE_BINARY_DIR}/tests/windows)
endif()

# JUCE's MinGW path announces with #warning that it draws text without
# DirectWrite (GDI instead); that is known and not ours to fix.
get_target_property(kiv_juce_module_path juce::juce_graphics INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties("${kiv_juce_module_path}/juce_graphics/juce_graphics.cpp"
    PROPERTIES COMPILE_OPTIONS "-Wno-cpp")
