// SPDX-License-Identifier: MIT
#include "file_ops.h"

const file_ops& system_file_ops() {
    // Built once, on the first call; CreateFileW and WriteFile are wrapped so that the template
    // handle and the overlapped pointer are always null.
    static const file_ops ops = {
        [](const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
           DWORD flags) { return CreateFileW(path, access, share, security, disposition, flags, nullptr); },
        [](HANDLE file, const void* data, DWORD size, DWORD* written) {
            return WriteFile(file, data, size, written, nullptr);
        },
        FlushFileBuffers,
        SetFileInformationByHandle,
        SetKernelObjectSecurity,
    };
    // Every caller gets this same table.
    return ops;
}
