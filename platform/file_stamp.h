// SPDX-License-Identifier: MIT
// Which file was read, and which version of it: enough to tell later
// whether a name still leads to that file, unchanged. Each platform fills
// it from an open descriptor or handle (a struct stat cannot carry a
// Windows file index or its times to the unit they are kept in).
#pragma once

#include <cstdint>

struct file_stamp {
    std::uint64_t volume = 0;  // st_dev; the volume serial number
    std::uint64_t file = 0;    // st_ino; the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the platform's finest unit (ns; 100 ns)
    // The change time: moves with any change to the file, its times too,
    // so a writer that puts the modification time back still shows.
    std::int64_t changed = 0;

    bool same_file(const file_stamp& other) const { return volume == other.volume && file == other.file; }
    bool operator==(const file_stamp&) const = default;
};
