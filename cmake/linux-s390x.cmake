# SPDX-License-Identifier: MIT
# 64-bit IBM Z (big-endian), Debian's s390x: see linux-cross.cmake.
set(pwcode_debian_arch s390x)
set(pwcode_triplet s390x-linux-gnu)
set(pwcode_multiarch s390x-linux-gnu)
set(pwcode_qemu qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
