// SPDX-License-Identifier: MIT
#include "../private_file.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "../../base/printable.h"
#include "windows_text.h"
// After windows.h, which it needs.
#include <aclapi.h>

namespace {

// The groups that stand for everyone, or for every account of the machine
// or the domain: what "others" are on POSIX. A group of one's own choosing
// stays allowed, so that the accounts of one group can share a key.
struct wide_group {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
};
constexpr wide_group wide_groups[] = {
    {WinWorldSid, "Everyone"},
    {WinAnonymousSid, "ANONYMOUS LOGON"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinInteractiveSid, "INTERACTIVE"},
    {WinBuiltinUsersSid, "Users"},
    {WinBuiltinGuestsSid, "Guests"},
};

// Rights that let someone read the key or change who may.
constexpr DWORD using_rights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ | GENERIC_WRITE |
                               GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// Domain Users, S-1-5-21-<domain>-513, of whatever domain.
bool is_domain_users(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    return *GetSidSubAuthorityCount(sid) == 5 &&
           std::memcmp(GetSidIdentifierAuthority(sid)->Value, nt.Value, sizeof nt.Value) == 0 &&
           *GetSidSubAuthority(sid, 0) == SECURITY_NT_NON_UNIQUE &&
           *GetSidSubAuthority(sid, 4) == DOMAIN_GROUP_RID_USERS;
}

std::string wide_group_of(PSID sid) {
    if (!IsValidSid(sid)) return "an unreadable entry";
    for (const wide_group& group : wide_groups)
        if (IsWellKnownSid(sid, group.type)) return group.name;
    if (is_domain_users(sid)) return "Domain Users";
    return {};
}

// The first group of wide_groups the access list lets use the file; the
// text "everyone" when it has no access list at all.
std::string open_to(ACL* dacl) {
    if (dacl == nullptr) return "everyone (it has no access list)";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        auto* header = static_cast<ACE_HEADER*>(entry);
        // Deny entries are not weighed against allow entries: a file that
        // grants such a group anything is refused, as a mode would be.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & using_rights) == 0) continue;
        if (std::string group = wide_group_of(&allowed->SidStart); !group.empty()) return group;
    }
    return {};
}

}  // namespace

// The POSIX rule "refused when others may read or write it", read from the
// file's access list: an entry that lets everyone, every user or a guest
// read or write it refuses the file.
private_file open_private_file(const std::string& path) {
    private_file result;
    std::wstring wide = wide_path(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        result.error = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? ENOENT
                       : why == ERROR_ACCESS_DENIED                               ? EACCES
                                                                                  : EIO;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileType(h) != FILE_TYPE_DISK) {
        result.error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EIO;
        CloseHandle(h);
        return result;
    }
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD got =
        GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
    std::string who = got == ERROR_SUCCESS ? open_to(dacl) : std::string();
    if (descriptor != nullptr) LocalFree(descriptor);
    if (got != ERROR_SUCCESS) {
        // Not knowing who may read it is refused like knowing too many may.
        CloseHandle(h);
        result.refusal = "has an access list pwcode cannot read (" + windows_error(got) + "); left unread";
        return result;
    }
    if (!who.empty()) {
        CloseHandle(h);
        result.refusal = "is open to others (" + who + " may use it); keep it private with icacls \"" +
                         printable(path) + "\" /inheritance:d, then /remove:g for that group";
        return result;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        result.error = EIO;
        return result;
    }
    result.fd = fd;
    return result;
}
