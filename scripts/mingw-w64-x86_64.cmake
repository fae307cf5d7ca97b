# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads, as
# JUCE needs std::thread and std::mutex). Used for the plug-ins, the Windows
# test host and the codec libraries they link.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLE}-windres)

# binutils' ar takes minutes on JUCE's large objects; llvm-ar writes the same
# archives in seconds.
find_program(KIV_LLVM_AR llvm-ar)
find_program(KIV_LLVM_RANLIB llvm-ranlib)
if(KIV_LLVM_AR AND KIV_LLVM_RANLIB)
    set(CMAKE_AR ${KIV_LLVM_AR} CACHE FILEPATH "" FORCE)
    set(CMAKE_RANLIB ${KIV_LLVM_RANLIB} CACHE FILEPATH "" FORCE)
endif()

# The codec libraries built by scripts/build-windows-deps.sh live here; zlib
# comes from Debian's MinGW package.
if(NOT DEFINED KIV_WINDOWS_DEPS)
    if(DEFINED ENV{KIV_WINDOWS_DEPS})
        set(KIV_WINDOWS_DEPS "$ENV{KIV_WINDOWS_DEPS}")
    else()
        set(KIV_WINDOWS_DEPS "$ENV{HOME}/.cache/kiv-windows-deps/prefix")
    endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLE} ${KIV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package (and its native juceaide) come from the build machine,
# from the multiarch folder a Windows target does not search by itself.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config sees only the Windows libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${KIV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${KIV_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Reproducible objects: no folder of the machine that built them is written
# into them (assertion and __FILE__ texts, debug paths), so two clean builds
# of one source in two folders give the same bytes. The codec libraries are
# built the same way (scripts/build-windows-deps.sh maps their cache folder).
set(KIV_PREFIX_MAP_FLAGS
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/kiv/source -ffile-prefix-map=${CMAKE_BINARY_DIR}=/kiv/build -ffile-prefix-map=${KIV_WINDOWS_DEPS}=/kiv/deps")
set(CMAKE_C_FLAGS_INIT "${KIV_PREFIX_MAP_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KIV_PREFIX_MAP_FLAGS}")

# Self-contained modules: the C and C++ runtimes are linked in, so the plug-ins
# import only DLLs that every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
