// SPDX-License-Identifier: MIT
#include "file_stamp.h"

bool stamp_of(HANDLE file, file_stamp& stamp, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Both queries must succeed: the change time comes only from FileBasicInfo. On failure,
    // neither stamp nor attributes is touched.
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    // Joins two 32-bit halves: high 1 and low 2 give 4294967298.
    auto wide = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = wide(info.nFileIndexHigh, info.nFileIndexLow);
    stamp.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
    stamp.modified = basic.LastWriteTime.QuadPart;
    stamp.changed = basic.ChangeTime.QuadPart;
    attributes = info.dwFileAttributes;
    return true;
}
