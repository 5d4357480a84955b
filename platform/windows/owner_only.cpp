// SPDX-License-Identifier: MIT
#include "owner_only.h"

bool owner_only::make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    // This first call only learns the size needed; it fails because no buffer is given.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    bool ok = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    // Saved before CloseHandle can overwrite it, so the caller's GetLastError() sees the real
    // cause.
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!ok) {
        SetLastError(error);
        return false;
    }
    SID* sid = static_cast<SID*>(reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid);
    // Room for the ACL header and one allow entry; SidStart inside the entry already counts one
    // DWORD of the SID.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
}
