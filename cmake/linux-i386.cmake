# SPDX-License-Identifier: MIT
# 32-bit x86, Debian's i386: see linux-cross.cmake.
set(pwcode_debian_arch i386)
set(pwcode_triplet i686-linux-gnu)
set(pwcode_multiarch i386-linux-gnu)
set(pwcode_qemu qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
