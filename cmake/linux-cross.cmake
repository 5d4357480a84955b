# SPDX-License-Identifier: MIT
# Cross-building for another Debian architecture with Debian's cross
# compilers, running the built programs under qemu-user. Included by one
# small toolchain file per architecture (linux-ARCH.cmake), which sets:
#   pwcode_debian_arch  Debian's name (arm64), for the packages
#   pwcode_triplet      the compilers' prefix and /usr/TRIPLET, the
#                       target's C and C++ libraries (aarch64-linux-gnu)
#   pwcode_multiarch    the multiarch directory (i386-linux-gnu for i686)
#   pwcode_qemu         the emulator (qemu-aarch64)
#   CMAKE_SYSTEM_PROCESSOR
# .ci/install-cross-deps installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${pwcode_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${pwcode_triplet}-g++)

# The target's libgcrypt (for the tests) is unpacked from Debian's packages
# into a tree of its own, beside the cross compilers' /usr/TRIPLET.
set(pwcode_cross_root /opt/pwcode-cross/${pwcode_debian_arch})
set(CMAKE_FIND_ROOT_PATH /usr/${pwcode_triplet} ${pwcode_cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${pwcode_multiarch})
set(ENV{PKG_CONFIG_LIBDIR}
    ${pwcode_cross_root}/usr/lib/${pwcode_multiarch}/pkgconfig:${pwcode_cross_root}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${pwcode_cross_root})
set(ENV{PKG_CONFIG_PATH} "")

# The Debian packages are for the target, whatever dpkg says of the build
# machine; dpkg-shlibdeps finds the target's libraries where the cross
# compiler has them.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${pwcode_debian_arch})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${pwcode_triplet}/lib)

# Tests and test discovery run each program under qemu-user, which loads
# the target's loader and libraries from /usr/TRIPLET. No binfmt handler is
# needed (or used): a test program cannot start another target program
# itself, which tests/CMakeLists.txt takes into account.
set(CMAKE_CROSSCOMPILING_EMULATOR ${pwcode_qemu} -L /usr/${pwcode_triplet})
