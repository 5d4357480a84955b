// SPDX-License-Identifier: MIT
// A file's stamp from its fstat: device and inode, size, and the
// modification and change times to the nanosecond.
#pragma once

#include <sys/stat.h>

#include "../file_stamp.h"

inline file_stamp stamp_of(const struct stat& st) {
    auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}
