# SPDX-License-Identifier: MIT
# 32-bit ARM, hard-float (little-endian), Debian's armhf: see linux-cross.cmake.
set(pwcode_debian_arch armhf)
set(pwcode_triplet arm-linux-gnueabihf)
set(pwcode_multiarch arm-linux-gnueabihf)
set(pwcode_qemu qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
