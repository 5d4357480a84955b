# SPDX-License-Identifier: MIT
# 64-bit ARM (little-endian), Debian's arm64: see linux-cross.cmake.
set(pwcode_debian_arch arm64)
set(pwcode_triplet aarch64-linux-gnu)
set(pwcode_multiarch aarch64-linux-gnu)
set(pwcode_qemu qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
