// SPDX-License-Identifier: MIT
// The Windows walk, with what the POSIX walk has from openat and
// O_NOFOLLOW:
// - A path on the command line is opened with CreateFileW, a name inside a
//   tree with NtCreateFile relative to its directory's open handle, so that
//   a directory renamed or swapped for a junction during the walk cannot
//   lead the walk elsewhere.
// - Both open the name itself, never what a reparse point (symbolic link,
//   junction, mount point or another kind) leads to, and judge it from
//   that handle: a reparse point is refused on the command line and
//   skipped inside a tree. Inside a tree the listing's attributes skip it
//   first: Wine shows a Unix link to a directory as a reparse point there
//   only, and a name is then not opened at all.
// - A directory is listed from its handle, its entries taken in byte order
//   of their UTF-8 names, as on POSIX. A name that is not valid UTF-16 has
//   no UTF-8 form to show or to hand to the writer: it is reported.
// - A file is handed over as a C runtime descriptor on its handle, in
//   binary mode, with its stamp read from the same handle.
#include "../tree_walk.h"

#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../../base/printable.h"
#include "../../base/secret_buffer.h"
#include "../../base/utf16.h"
#include "../temporary_name.h"
#include "file_stamp.h"

namespace {

// Deeper trees are refused rather than exhausting handles: each level
// keeps one open.
constexpr int max_depth = 256;

// Others may go on using what is walked, as on POSIX: what is seen is
// judged from the handle, and the writer checks the file again.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string join(const std::string& dir, const std::string& name) {
    bool separated = dir.ends_with('\\') || dir.ends_with('/') || (dir.size() == 2 && dir[1] == ':');
    return separated ? dir + name : dir + "\\" + name;
}

struct entry {
    std::string name;   // UTF-8: the order, and the path handed over
    std::wstring wide;  // as the directory holds it, to open it by
    bool left_over;     // a temporary file of an earlier run: passed over
};

void walk_directory(HANDLE dir, const std::string& path, int depth, const tree_visitor& visitor);

// h is owned here, and handed over (as a descriptor) with a regular file.
void visit_opened(HANDLE h, const std::string& path, bool top, bool recursive, int depth, const tree_visitor& visitor) {
    file_stamp stamp;
    DWORD attributes = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        if (top) visitor.failure(printable(path) + " is not a regular file; left as it is");
    } else if (!stamp_of(h, stamp, attributes)) {
        visitor.failure("cannot read " + printable(path) + ": " + windows_error(GetLastError()));
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (top)
            visitor.failure(printable(path) +
                            " is a symbolic link or another reparse point; give the file it leads to");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!recursive) visitor.failure(printable(path) + " is a directory; give -r to go through the files in it");
        else if (depth >= max_depth)
            visitor.failure(printable(path) + " is more than " + std::to_string(max_depth) +
                            " directories deep; not walked");
        else walk_directory(h, path, depth + 1, visitor);
    } else {
        int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (fd >= 0) {
            walked_file file;  // no directory to hand over: the writer goes by path
            file.fd = fd;
            file.seen = stamp;
            file.path = path;
            visitor.file(file);
            if (file.fd >= 0) _close(file.fd);
            return;
        }
        visitor.failure("cannot read " + printable(path) + ": " + std::strerror(errno));
    }
    CloseHandle(h);
}

// Opens name in the directory dir, the name itself even if it is a reparse
// point; INVALID_HANDLE_VALUE and error (a Windows error code) on failure.
HANDLE open_in(HANDLE dir, const std::wstring& name, DWORD& error) {
    UNICODE_STRING relative;
    relative.Buffer = const_cast<wchar_t*>(name.c_str());
    relative.Length = relative.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, 0, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS status = NtCreateFile(&h, FILE_GENERIC_READ, &attributes, &io, nullptr, 0, share_all, FILE_OPEN,
                                   FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0) return h;
    error = RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
}

// The names in the directory, "." and ".." and reparse points left out.
std::vector<entry> list(HANDLE dir, const std::string& path, const tree_visitor& visitor) {
    std::vector<entry> entries;
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));  // aligned as the entries are
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    while (GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer.data(), size)) {
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring wide(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (wide != L"." && wide != L".." && (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                secret_buffer utf8;
                if (utf16_to_utf8(reinterpret_cast<const char16_t*>(wide.data()), wide.size(), utf8)) {
                    bool left_over =
                        (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && is_temporary_name(utf8.view());
                    entries.push_back({std::string(utf8.view()), std::move(wide), left_over});
                } else
                    visitor.failure("cannot read a name in the directory " + printable(path) +
                                    ": it is not valid UTF-16; left as it is");
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    DWORD why = GetLastError();
    if (why != ERROR_NO_MORE_FILES)
        visitor.failure("cannot read the directory " + printable(path) + ": " + windows_error(why));
    return entries;
}

void walk_directory(HANDLE dir, const std::string& path, int depth, const tree_visitor& visitor) {
    std::vector<entry> entries = list(dir, path, visitor);
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    for (const entry& e : entries) {
        std::string child = join(path, e.name);
        if (e.left_over) {
            if (visitor.passed_over) visitor.passed_over(child);
            continue;
        }
        DWORD error = 0;
        HANDLE h = open_in(dir, e.wide, error);
        if (h == INVALID_HANDLE_VALUE) {
            // Removed since it was listed: nothing to do.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                visitor.failure("cannot read " + printable(child) + ": " + windows_error(error));
            continue;
        }
        visit_opened(h, child, false, true, depth, visitor);
    }
}

}  // namespace

void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor) {
    for (const char* p : paths) {
        std::string path = p;
        // Backup semantics: a directory can be opened only with them.
        HANDLE h = CreateFileW(wide_path(path).c_str(), FILE_GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            visitor.failure("cannot read " + printable(path) + ": " + windows_error(GetLastError()));
            continue;
        }
        visit_opened(h, path, true, recursive, 0, visitor);
    }
}
