// SPDX-License-Identifier: MIT
// The Windows writer.
//
// What each rule of the POSIX writer means here:
// - One opened handle decides: the name is opened once, without following
//   a reparse point, and everything about the file (what kind it is, its
//   identity, its access list) is read from that handle.
// - The file's identity is its volume serial number and file index; they
//   are read again, from a fresh handle on the name, just before the
//   rename, and a name that leads elsewhere (or nowhere) is left alone.
// - Symbolic links, junctions and other reparse points at the name are
//   refused, not followed: their targets may be anywhere, and there is no
//   sticky-directory rule to tell a planted link from one's own.
// - A device (NUL, CON, COM1) or a pipe is written in place.
// - A replacement is written to a temporary file beside the target, created
//   exclusively and readable by its owner only, flushed with
//   FlushFileBuffers, given the old file's access list (DACL) as it stands
//   (as ReplaceFileW would) and its hidden, system and archive
//   attributes, and renamed over the target in one step. A failure at any
//   step leaves the target as it was.
// - A new file's access list names its owner only.
// - The temporary file is marked delete-on-close for all of its life but
//   the rename, so the system removes it however the process ends; see
//   console_guard.h.
//
// POSIX rules with no meaning here: owner, group and mode bits (the access
// list holds them; the owner of a replacement is its writer, as on POSIX
// for anyone but root); setuid, setgid and sticky bits; extended
// attributes (alternate data streams are not carried over: they do not
// widen who may read the file); waiting for a FIFO's reader (a named pipe
// with no server fails); making the rename durable with a directory fsync
// (NTFS journals its metadata).
// - A file rewritten from its own content (expect_unchanged) is replaced
//   only while the open handle on the target shows the stamp it was read
//   with: the same file, size, last-write and change times.

#include "../stream_output.h"

#include <aclapi.h>
#include <io.h>

#include <optional>
#include <string>
#include <vector>

#include "../../base/printable.h"
#include "../../base/secret_buffer.h"
#include "../random_bytes.h"
#include "../standard_streams.h"
#include "console_guard.h"
#include "file_ops.h"
#include "file_stamp.h"
#include "owner_only.h"

namespace {

constexpr const char* swapped =
    "it was replaced or removed by someone else while pwcode wrote it; it was left as it is";
constexpr const char* changed_in_place = "it changed while pwcode rewrote it; it was left as it is";
constexpr const char* created_meanwhile = "someone else created it while pwcode wrote it; it was left as it is";

// "dir\\name" -> "dir\\" and "name"; "C:name" -> "C:" and "name".
struct split_path {
    std::wstring prefix, name;
};

split_path split(const std::wstring& path) {
    std::size_t at = path.find_last_of(L"\\/");
    if (at == std::wstring::npos && path.size() >= 2 && path[1] == L':') at = 1;
    if (at == std::wstring::npos) return {L"", path};
    return {path.substr(0, at + 1), path.substr(at + 1)};
}

// path as the kernel names it: \??\C:\dir\name, \??\UNC\server\share\name.
// Empty when the full path cannot be had (GetLastError() says why).
std::wstring nt_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) return {};
    full.resize(size);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
    if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

struct identity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const identity&) const = default;
};

identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

void close_handle(HANDLE& h) {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

bool set_delete_on_close(const file_ops& ops, HANDLE file, bool on) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return ops.set_information(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// A length of the UTF-8 text that ends on a whole sequence: a console
// shows a sequence cut in two as two wrong characters.
std::size_t whole_sequences(std::string_view text) {
    std::size_t end = text.size();
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) end = text.size() - back;
        break;
    }
    return end;
}

}  // namespace

struct stream_output::state {
    explicit state(const file_ops& o) : ops(&o) {}
    bool open(std::string_view path, if_exists existing);
    bool write(std::span<const char> bytes);
    bool expect_unchanged(const file_stamp& seen_before);
    bool commit();
    void abandon();
    bool fail(const std::string& why);
    bool fail_with(DWORD code) { return fail(windows_error(code)); }
    bool make_temp();
    bool replace();
    bool write_handle(const char* data, std::size_t size);

    enum class kind { none, standard_output, in_place, temp_file };

    const file_ops* ops;
    std::string shown;  // the path as given, quoted by printable(), for messages
    std::string error;
    kind what = kind::none;
    bool console = false;               // standard output is a console: written as UTF-16
    secret_buffer unfinished;           // the start of a UTF-8 sequence the next block ends
    std::wstring prefix, name;          // the target: its directory (with separator) and name
    std::wstring temp;                  // the temporary file's full name, while it exists
    HANDLE old = INVALID_HANDLE_VALUE;  // the existing target, for its identity and access list
    BY_HANDLE_FILE_INFORMATION old_info{};
    std::optional<file_stamp> seen;     // given by expect_unchanged()
    HANDLE out = INVALID_HANDLE_VALUE;  // what is written
};

stream_output::stream_output(const file_ops& ops) : state_(std::make_unique<state>(ops)) {}
stream_output::~stream_output() { abandon(); }
bool stream_output::open(std::string_view path, if_exists existing) { return state_->open(path, existing); }
bool stream_output::write(std::span<const char> bytes) { return state_->write(bytes); }
bool stream_output::commit() { return state_->commit(); }
void stream_output::abandon() { state_->abandon(); }
const std::string& stream_output::error() const { return state_->error; }

bool stream_output::expect_unchanged(const file_stamp& seen) { return state_->expect_unchanged(seen); }

bool stream_output::open_rewrite(walked_file& file) {
    // Windows cannot replace a file that is open.
    _close(file.fd);
    file.fd = -1;
    return open(file.path) && expect_unchanged(file.seen);
}

bool stream_output::state::expect_unchanged(const file_stamp& seen_before) {
    file_stamp now;
    DWORD attributes = 0;
    if (what != kind::temp_file || old == INVALID_HANDLE_VALUE || !stamp_of(old, now, attributes) ||
        !now.same_file(seen_before)) {
        abandon();
        return fail(changed_in_place);
    }
    seen = seen_before;
    return true;
}

bool stream_output::state::fail(const std::string& why) {
    error = "cannot write " + shown + ": " + why;
    return false;
}

bool stream_output::state::open(std::string_view path, if_exists existing) {
    abandon();
    error.clear();
    seen.reset();
    console = false;
    if (path == "-") {
        shown = "standard output";
        // pwcode was started with it closed: a result written to the NUL
        // device put in its place would be lost without a word.
        if (standard_output_was_closed()) return fail("it was closed when pwcode started");
        out = GetStdHandle(STD_OUTPUT_HANDLE);
        console = is_console(out);
        what = kind::standard_output;
        return true;
    }
    shown = printable(path);
    std::wstring wide = wide_path(path);
    split_path parts = split(wide);
    if (parts.name.empty() || parts.name == L"." || parts.name == L"..") return fail("it is a directory");
    prefix = std::move(parts.prefix);
    name = std::move(parts.name);

    if (existing == if_exists::refuse) {
        if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
            error = shown + " already exists; it is never replaced";
            return false;
        }
        DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND) return fail_with(why);
        return make_temp();
    }

    // Opening for writing checks that the caller may write it, as on POSIX.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = ops->create(wide.c_str(), GENERIC_WRITE | READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr,
                           OPEN_EXISTING, flags);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND) return make_temp();  // a new file
        // A device such as CON takes no access but reading or writing.
        h = ops->create(wide.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0);
        if (h == INVALID_HANDLE_VALUE) return fail_with(why);
        if (GetFileType(h) == FILE_TYPE_DISK) {
            CloseHandle(h);
            return fail_with(why);
        }
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // A device or a pipe cannot be replaced: written in place.
        out = h;
        console = is_console(out);
        what = kind::in_place;
        return true;
    }
    old = h;
    if (!GetFileInformationByHandle(old, &old_info)) {
        DWORD why = GetLastError();
        close_handle(old);
        return fail_with(why);
    }
    if (old_info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        close_handle(old);
        return fail("it is a symbolic link or another reparse point; give the file it leads to");
    }
    if (old_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        close_handle(old);
        return fail("it is a directory");
    }
    return make_temp();
}

bool stream_output::state::make_temp() {
    owner_only security;
    if (!security.make()) return fail("cannot read the current user's identity: " + windows_error(GetLastError()));
    constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr DWORD access = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    DWORD why = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && why == ERROR_FILE_EXISTS; ++attempt) {
        unsigned char random[6];
        if (!random_bytes(random, sizeof random)) return fail("cannot read random bytes for a temporary file's name");
        std::wstring candidate = prefix + L".pwcode-";
        for (unsigned char r : random) candidate.push_back(letters[r % (sizeof letters / sizeof letters[0] - 1)]);
        temp_guard_block block;  // no Ctrl-C between creating the file and marking it
        // Shared with no one while it is written.
        HANDLE h = ops->create(candidate.c_str(), access, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h == INVALID_HANDLE_VALUE) {
            why = GetLastError();
            continue;
        }
        if (!set_delete_on_close(*ops, h, true)) {
            why = GetLastError();
            CloseHandle(h);
            DeleteFileW(candidate.c_str());
            break;
        }
        out = h;
        temp = std::move(candidate);
        what = kind::temp_file;
        return true;
    }
    close_handle(old);
    error = "cannot create a temporary file beside " + shown + " to write it safely: " + windows_error(why);
    return false;
}

bool stream_output::state::write_handle(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
        DWORD written = 0;
        if (!ops->write(out, data, chunk, &written)) return fail_with(GetLastError());
        if (written == 0) return fail_with(ERROR_WRITE_FAULT);
        data += written;
        size -= written;
    }
    return true;
}

bool stream_output::state::write(std::span<const char> bytes) {
    if (what == kind::none) return false;
    if (!console) return write_handle(bytes.data(), bytes.size());
    // A console shows UTF-16 only; a sequence cut by the block's end waits
    // for the rest.
    unfinished.append({bytes.data(), bytes.size()});
    std::size_t whole = whole_sequences(unfinished.view());
    if (!write_console(out, unfinished.view().substr(0, whole))) return fail_with(GetLastError());
    secret_buffer rest;
    rest.append(unfinished.view().substr(whole));
    unfinished = std::move(rest);
    return true;
}

// Gives the temporary file the old file's access, flushes it, checks that
// the name still leads to the file opened (or still to nothing) and
// renames the temporary file over it.
bool stream_output::state::replace() {
    bool has_old = old != INVALID_HANDLE_VALUE;
    if (has_old) {
        ACL* dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD got = GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor);
        if (got != ERROR_SUCCESS) return fail("cannot read the file's access list: " + windows_error(got));
        // As it stands: the directory's entries inherited anew could grant
        // more than the old file had.
        bool set = ops->set_security(out, DACL_SECURITY_INFORMATION, descriptor) != 0;
        DWORD why = GetLastError();
        LocalFree(descriptor);
        if (!set) return fail("cannot give the new file the old one's access list: " + windows_error(why));
        constexpr DWORD kept =
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (old_info.dwFileAttributes & kept) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = old_info.dwFileAttributes & kept;
            if (!ops->set_information(out, FileBasicInfo, &basic, sizeof basic))
                return fail("cannot keep the file's attributes: " + windows_error(GetLastError()));
        }
    }
    if (!ops->flush(out)) return fail_with(GetLastError());

    if (seen) {
        // A writer that changed it in place moved its size or its times.
        file_stamp now;
        DWORD attributes = 0;
        if (!stamp_of(old, now, attributes) || now != *seen) return fail(changed_in_place);
    }
    if (has_old) {
        // A fresh look at the name, for the one check a path allows: that it
        // still leads to the file opened. Both handles are then closed, as
        // a file open elsewhere cannot be replaced.
        std::wstring target = prefix + name;
        HANDLE now =
            ops->create(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        BY_HANDLE_FILE_INFORMATION info{};
        bool same = now != INVALID_HANDLE_VALUE && GetFileInformationByHandle(now, &info) &&
                    identity_of(info) == identity_of(old_info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        close_handle(now);
        close_handle(old);
        if (!same) return fail(swapped);
    }

    // The rename takes the system's own form of a full path: a name alone
    // is not taken as one in the file's directory everywhere.
    std::wstring to = nt_path(prefix + name);
    if (to.empty()) return fail_with(GetLastError());
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = has_old ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    to.copy(rename->FileName, to.size());

    temp_guard_block block;  // no Ctrl-C between keeping the file and renaming it
    if (!set_delete_on_close(*ops, out, false)) return fail_with(GetLastError());
    if (!ops->set_information(out, FileRenameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        DWORD why = GetLastError();
        set_delete_on_close(*ops, out, true);
        if (!has_old && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS)) return fail(created_meanwhile);
        return fail_with(why);
    }
    temp.clear();
    close_handle(out);
    return true;
}

bool stream_output::state::commit() {
    if (what == kind::none) return false;
    if (what != kind::temp_file) {
        // A sequence the text never finished is shown as what it is.
        bool ok = !console || unfinished.size() == 0 || write_console(out, unfinished.view());
        DWORD why = GetLastError();
        if (what == kind::in_place && !CloseHandle(out) && ok) {
            ok = false;
            why = GetLastError();
        }
        what = kind::none;
        out = INVALID_HANDLE_VALUE;
        unfinished.resize(0);
        return ok || fail_with(why);
    }
    bool ok = replace();
    abandon();
    return ok;
}

void stream_output::state::abandon() {
    // A temporary file still marked goes with its handle.
    if (what == kind::in_place || what == kind::temp_file) close_handle(out);
    out = INVALID_HANDLE_VALUE;
    close_handle(old);
    // Only if it could not be marked again after a failed rename.
    if (!temp.empty()) DeleteFileW(temp.c_str());
    temp.clear();
    unfinished.resize(0);
    what = kind::none;
}
