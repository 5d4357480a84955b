// SPDX-License-Identifier: MIT
#include "../installation_key.h"

#include "../../base/secret_buffer.h"
#include "../../base/utf16.h"
#include "windows_text.h"
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

// %ProgramData%\pwcode\key, the place for data of the whole machine. The
// folder is asked of the system (SHGetKnownFolderPath), not read from the
// ProgramData variable: the environment of a service or a scheduled task
// may lack it or hold something else, and where the installation's key is
// must not depend on who started the program. C:\ProgramData when even
// the system cannot say.
std::string installation_key_file() {
#ifdef PWCODE_FIXED_KEY_FILE
    return PWCODE_FIXED_KEY_FILE;
#else
    std::string folder = "C:\\ProgramData";
    wchar_t* path = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK) {
        std::u16string units(path, path + wcslen(path));
        secret_buffer utf8;
        if (utf16_to_utf8(units.data(), units.size(), utf8)) folder.assign(utf8.data(), utf8.size());
    }
    CoTaskMemFree(path);
    return folder + "\\pwcode\\key";
#endif
}

std::string other_installation_key_file(const std::string&) { return {}; }
