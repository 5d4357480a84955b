# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, which std::mutex and std::thread need), running the built
# programs under Wine. Used by the windows preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(pwcode_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${pwcode_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${pwcode_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${pwcode_mingw}-windres)

# Libraries and headers come from the MinGW tree only; programs (pkg-config,
# mandoc, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${pwcode_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${pwcode_mingw}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Every program and DLL is linked statically against libstdc++, libgcc,
# winpthreads and the test libraries, so that it needs only the DLLs every
# Windows has (and the library's own), and runs without a search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Tests and test discovery run each program through Wine in a prefix of
# the build tree's own (see wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine)
