// SPDX-License-Identifier: MIT
// The system calls the Windows writer makes, as plain function pointers so
// that tests can fail any one of them.
#pragma once

#include "../file_ops.h"
#include "windows_text.h"

using create_file_call = HANDLE (*)(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                    DWORD disposition, DWORD flags);

struct file_ops {
    create_file_call create;
    BOOL (*write)(HANDLE file, const void* data, DWORD size, DWORD* written);
    BOOL (*flush)(HANDLE file);
    // SetFileInformationByHandle: the rename, the delete-on-close mark and
    // the file's attributes go through it.
    BOOL (*set_information)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size);
    // SetKernelObjectSecurity: the access list of a security descriptor
    // given as it stands, its inherited entries included; nothing is
    // inherited anew from the directory.
    BOOL (*set_security)(HANDLE file, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
};
