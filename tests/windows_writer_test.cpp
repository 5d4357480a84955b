// SPDX-License-Identifier: MIT
// The Windows writer in process: what it leaves on disk when it succeeds,
// when the name is swapped under it and when any one step fails.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../cli/common/report.h"
#include "../cli/dispatch/args.h"
#include "../cli/files/file_pass.h"
#include "../cli/keys/convert.h"
#include "../cli/value/input.h"
#include "../cli/value/output.h"
#include "../keys/key_setting.h"
#include "../platform/private_file.h"
#include "../platform/stream_output.h"
#include "../platform/terminal.h"
#include "../platform/tree_walk.h"
#include "../platform/windows/file_ops.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own empty directory under the temporary path. Its helpers read,
// write and list that directory, so a test can check both a file's exact bytes and that no other
// file was left beside it.
class WindowsWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by the test alone: a death test's child process works in
        // the same directory as its parent.
        dir = fs::temp_directory_path() /
              (std::string("pwcode-writer-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run that stopped midway left behind, so names() starts from
        // an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Removes the directory along with anything a test left in it.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // Reads in binary mode, so CR LF and 0x1A come back untranslated. A missing file reads as an
    // empty string.
    std::string content(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The stream is a temporary, so it is closed and flushed at the end of the statement, before
    // the writer opens the file.
    void put(const char* name, const std::string& text) const { std::ofstream(dir / name, std::ios::binary) << text; }

    // Only file names are collected, and they are sorted so that comparing with a fixed vector
    // does not depend on directory order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir;
};

// By default the real system calls are used; tests pass wrapped ops to make single steps fail. The
// span points into text, which lives until the call returns.
write_result write(const std::string& path, const std::string& text, const file_ops& ops = system_file_ops()) {
    return write_output(path, std::span<const char>(text.data(), text.size()), ops);
}

TEST_F(WindowsWriter, ANewFileHoldsTheBytesExactlyAndNoTemporaryFileRemains) {
    // Line ends included: nothing is added or translated.
    std::string text =
        "4067857962\n0127422069\r\n\x1a"
        "31209239613270838175";
    // The text holds LF, CR LF and 0x1A, so any translation of line ends or the end-of-file byte
    // would show in content().
    write_result r = write(path("new.txt"), text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(content("new.txt"), text);
    // Only the target name is present, so the temporary file the writer used is gone.
    EXPECT_EQ(names(), std::vector<std::string>{"new.txt"});
}

TEST_F(WindowsWriter, AnExistingFileIsReplacedWhole) {
    put("old.txt", "a much longer old content that must not show through");
    // The new text is shorter than the old one, so any tail of the old bytes would show in
    // content().
    write_result r = write(path("old.txt"), "short");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(content("old.txt"), "short");
    EXPECT_EQ(names(), std::vector<std::string>{"old.txt"});
}

TEST_F(WindowsWriter, OnlyANewNameIsWrittenWhenReplacingIsRefused) {
    put("key", "theirs\n");
    stream_output out;
    // With if_exists::refuse, open fails on an existing name and gives a message, and the existing
    // content stays as it was.
    EXPECT_FALSE(out.open(path("key"), if_exists::refuse));
    EXPECT_NE(out.error().find("already exists"), std::string::npos) << out.error();
    EXPECT_EQ(content("key"), "theirs\n");
    // The same stream_output is used again after its failed open.
    ASSERT_TRUE(out.open(path("fresh"), if_exists::refuse)) << out.error();
    ASSERT_TRUE(out.write({"k", 1}));
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_EQ(content("fresh"), "k");
}

TEST_F(WindowsWriter, ADeviceIsWrittenInPlace) {
    // NUL names a device, not a file in dir; the write only has to succeed.
    write_result r = write("NUL", "hunter2");
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(WindowsWriter, ADirectoryIsRefusedNamingThePath) {
    // The target is the fixture directory itself.
    write_result r = write(dir.string(), "x");
    EXPECT_FALSE(r.ok);
    // As every message names a path: escaped, the backslashes doubled.
    EXPECT_NE(r.error.find(printable(dir.string())), std::string::npos) << r.error;
}

// The SIDs a file's access list lets at it.
std::vector<std::string> allowed_sids(const std::string& file) {
    // READ_CONTROL is enough to read the security descriptor. Every share mode is granted, so
    // another open handle does not block this one.
    std::vector<std::string> sids;
    HANDLE h = CreateFileA(file.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // Failures come back as strings in parentheses, so the caller's comparison fails and shows
    // them instead of the test stopping.
    if (h == INVALID_HANDLE_VALUE) return {"(cannot open)"};
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetSecurityInfo allocates descriptor, and dacl points inside it, so descriptor is freed only
    // after the loop.
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
        ERROR_SUCCESS) {
        CloseHandle(h);
        return {"(cannot read)"};
    }
    // A null DACL grants everyone access, so it is reported as an entry of its own.
    if (dacl == nullptr) sids.push_back("(no access list: everyone)");
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        // Only access-allowed entries are listed. Denied and other entry types are skipped, as is
        // any entry GetAce cannot return.
        if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // The SID is stored inline in the entry, starting at SidStart.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        char name[256], domain[256];
        DWORD name_size = sizeof name, domain_size = sizeof domain;
        SID_NAME_USE use;
        // Account names are collected, not SID strings, for comparison with current_user() and
        // "SYSTEM". A SID that cannot be looked up within the 256-byte buffers shows as
        // "(unknown)".
        if (LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) sids.push_back(name);
        else sids.push_back("(unknown)");
    }
    // Freeing the descriptor also frees the DACL that points into it.
    LocalFree(descriptor);
    CloseHandle(h);
    return sids;
}

std::string current_user() {
    char name[256];
    DWORD size = sizeof name;
    // The bare user name, without a domain, matching the name part LookupAccountSidA returns.
    return GetUserNameA(name, &size) ? name : "(unknown)";
}

TEST_F(WindowsWriter, ANewFileIsOpenToItsOwnerOnly) {
    ASSERT_TRUE(write(path("secret.txt"), "hunter2").ok);
    // Wine shows the system account beside the owner, as it shows on
    // every file; Windows itself shows the owner alone.
    for (const std::string& who : allowed_sids(path("secret.txt")))
        EXPECT_TRUE(who == current_user() || who == "SYSTEM") << who;
}

// Builds an access list from no old list (nullptr) holding one entry, read access for the world
// SID, and sets it as the file's DACL by name.
void grant_everyone_read(const std::string& file) {
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    // The world SID has a single subauthority, SECURITY_WORLD_RID; the seven zeros fill the unused
    // ones.
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID, ptstrName carries the SID pointer cast to the string type.
    access.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    ACL* dacl = nullptr;
    ASSERT_EQ(SetEntriesInAclA(1, &access, nullptr, &dacl), DWORD{ERROR_SUCCESS});
    // A copy, because SetNamedSecurityInfoA takes a non-const char pointer.
    std::string name = file;
    EXPECT_EQ(
        SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
        DWORD{ERROR_SUCCESS});
    LocalFree(dacl);
    FreeSid(everyone);
}

TEST_F(WindowsWriter, AReplacementKeepsTheOldAccessListAsItStands) {
    put("shared.txt", "old");
    std::string file = path("shared.txt");
    // Everyone may read the old file: so may they the new one, no more.
    grant_everyone_read(file);
    // The list is captured as the system reports it after the grant, so the comparison is with the
    // list exactly as it stood.
    std::vector<std::string> before = allowed_sids(file);

    ASSERT_TRUE(write(file, "new").ok);
    EXPECT_EQ(content("shared.txt"), "new");
    // The same entries in the same order, nothing added or dropped.
    EXPECT_EQ(allowed_sids(file), before);
}

// Steps of the writer made to fail, one at a time.
enum class step { none, create_temp, write, flush, mark, rename, security };
// The lambdas in failing_ops capture nothing, so they read this flag at each call. Each test sets
// it just before a write and resets it to none right after.
step failing = step::none;

file_ops failing_ops() {
    // Static, so the capture-free lambdas can call the real functions through it.
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.create = [](const wchar_t* p, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD how, DWORD flags) {
        // Only CREATE_NEW opens fail, the kind that makes the temporary file. Opens of the
        // existing target go through.
        if (failing == step::create_temp && how == CREATE_NEW) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return real.create(p, access, share, sa, how, flags);
    };
    ops.write = [](HANDLE f, const void* d, DWORD n, DWORD* written) {
        if (failing != step::write) return real.write(f, d, n, written);
        // Half of it first, so that a partial file exists when it fails.
        static bool second = false;
        second = !second;
        if (second && n > 1) return real.write(f, d, n / 2, written);
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    ops.flush = [](HANDLE f) {
        return failing == step::flush ? (SetLastError(ERROR_WRITE_FAULT), FALSE) : real.flush(f);
    };
    ops.set_information = [](HANDLE f, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
        // Rename fails on FileRenameInfo. The mark step fails only a disposition call that clears
        // delete-on-close (DeleteFile FALSE); setting the flag still goes through.
        bool fails = (failing == step::rename && kind == FileRenameInfo) ||
                     (failing == step::mark && kind == FileDispositionInfo &&
                      static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile == FALSE);
        if (fails) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return real.set_information(f, kind, info, size);
    };
    ops.set_security = [](HANDLE f, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd) {
        // Every security-setting call fails when this step is chosen.
        return failing == step::security ? (SetLastError(ERROR_ACCESS_DENIED), FALSE) : real.set_security(f, what, sd);
    };
    return ops;
}

TEST_F(WindowsWriter, AFailedStepLeavesTheOldFileWholeAndNoTemporaryFile) {
    const step steps[] = {step::create_temp, step::write, step::flush, step::mark, step::rename, step::security};
    for (step s : steps) {
        put("target.txt", "the old content, whole");
        failing = s;
        file_ops ops = failing_ops();
        // 100000 bytes, so that the half write of the write step leaves a sizeable partial
        // temporary file.
        write_result r = write(path("target.txt"), std::string(100000, '7'), ops);
        // Reset before the checks, so that later iterations and tests get the real calls.
        failing = step::none;
        EXPECT_FALSE(r.ok) << static_cast<int>(s);
        // The message names the target in its printable, escaped form.
        EXPECT_NE(r.error.find(printable(path("target.txt"))), std::string::npos) << r.error;
        EXPECT_EQ(content("target.txt"), "the old content, whole") << static_cast<int>(s);
        // The temporary file is gone after each kind of failure.
        EXPECT_EQ(names(), std::vector<std::string>{"target.txt"}) << static_cast<int>(s);
    }
}

TEST_F(WindowsWriter, ANewFileFailingLeavesNothing) {
    const step steps[] = {step::write, step::flush, step::mark, step::rename};
    for (step s : steps) {
        failing = s;
        file_ops ops = failing_ops();
        write_result r = write(path("new.txt"), "hunter2", ops);
        failing = step::none;
        EXPECT_FALSE(r.ok) << static_cast<int>(s);
        // gtest streams the message only when the check fails, so front() runs only when names()
        // is not empty.
        EXPECT_TRUE(names().empty()) << static_cast<int>(s) << ": " << names().front();
    }
}

// The name is swapped for another file while the result is written: that
// file is left alone and nothing is replaced.
fs::path swap_dir;

// The swap happens at flush, after the bytes are written and before the replace. The target is
// moved to moved.txt, and a new file is planted under its name.
file_ops swapping_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.flush = [](HANDLE f) {
        fs::rename(swap_dir / "target.txt", swap_dir / "moved.txt");
        std::ofstream(swap_dir / "target.txt", std::ios::binary) << "planted";
        return real.flush(f);
    };
    return ops;
}

TEST_F(WindowsWriter, ANameSwappedBeforeTheReplaceIsLeftAlone) {
    put("target.txt", "original");
    swap_dir = dir;
    file_ops ops = swapping_ops();
    write_result r = write(path("target.txt"), "result", ops);
    // The writer notices that the name now points to another file and refuses.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("replaced or removed by someone else"), std::string::npos) << r.error;
    // The planted file is not overwritten, and the moved original keeps its content.
    EXPECT_EQ(content("target.txt"), "planted");
    EXPECT_EQ(content("moved.txt"), "original");
    EXPECT_EQ(names(), (std::vector<std::string>{"moved.txt", "target.txt"}));
}

// The new-file case: a file appears under the target name after the writer started and before its
// replace.
TEST_F(WindowsWriter, ANameTakenWhileANewFileIsWrittenIsLeftAlone) {
    swap_dir = dir;
    // Static, so the capture-free lambda below can reach it.
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.flush = [](HANDLE f) {
        std::ofstream(swap_dir / "target.txt", std::ios::binary) << "theirs";
        return real.flush(f);
    };
    write_result r = write(path("target.txt"), "result", ops);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("someone else created it"), std::string::npos) << r.error;
    // The file that took the name keeps its content, and no temporary file remains.
    EXPECT_EQ(content("target.txt"), "theirs");
    EXPECT_EQ(names(), std::vector<std::string>{"target.txt"});
}

// A file rewritten from its own content, with the stamp the walk read it
// with: a change made in place after that (same file index) must stop the
// replace, whether it moved the size or only the change time.
file_stamp stamp_as_read(const std::string& file) {
    // Walks the single path and keeps the stamp the walker recorded for it. Any walk failure fails
    // the test.
    file_stamp seen;
    tree_visitor visitor;
    visitor.file = [&](walked_file& found) { seen = found.seen; };
    visitor.failure = [](const std::string& message) { ADD_FAILURE() << message; };
    walk_paths({file.c_str()}, false, visitor);
    return seen;
}

void rewrite_keeping_last_write_time(const std::string& file) {
    // Writes 3 bytes over the start, so the size stays that of "old". It then restores the
    // last-write time read first, leaving the change time as the only stamp that moves.
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written{};
    DWORD count = 0;
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    EXPECT_TRUE(WriteFile(h, "OLD", 3, &count, nullptr));
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
}

TEST_F(WindowsWriter, AFileChangedInPlaceAfterItWasReadIsLeftAlone) {
    struct change_case {
        const char* name;
        void (*change)(const std::string& file);
        bool replaced;
    } cases[] = {
        {"nothing", [](const std::string&) {}, true},
        {"appended", [](const std::string& f) { std::ofstream(f, std::ios::binary | std::ios::app) << "more"; }, false},
        {"same size, last-write time put back", rewrite_keeping_last_write_time, false},
    };
    for (const auto& c : cases) {
        put("target.txt", "old");
        file_stamp seen = stamp_as_read(path("target.txt"));
        // Past the clock's tick, so that a change shows in the times.
        Sleep(20);
        stream_output out;
        // Opened without if_exists, so the existing file may be replaced.
        ASSERT_TRUE(out.open(path("target.txt"))) << out.error();
        // The opened file still matches the stamp here; the change is made only after the write.
        ASSERT_TRUE(out.expect_unchanged(seen)) << out.error();
        ASSERT_TRUE(out.write({"new", 3}));
        // The change comes between the write and the commit, where it must stop the replace.
        c.change(path("target.txt"));
        EXPECT_EQ(out.commit(), c.replaced) << c.name;
        if (c.replaced) {
            EXPECT_EQ(content("target.txt"), "new") << c.name;
        } else {
            EXPECT_NE(out.error().find("it changed while pwcode rewrote it"), std::string::npos) << out.error();
            // Whatever the change left stays; only the writer's "new" must be absent.
            EXPECT_NE(content("target.txt"), "new") << c.name;
        }
        EXPECT_EQ(names(), std::vector<std::string>{"target.txt"}) << c.name;
    }
}

TEST_F(WindowsWriter, AFileReplacedBeforeItIsOpenedIsNotTheOneRead) {
    put("target.txt", "old");
    file_stamp seen = stamp_as_read(path("target.txt"));
    put("other.txt", "other");
    // A different file now carries the name, with a different file index from the one read.
    fs::rename(dir / "other.txt", dir / "target.txt");
    stream_output out;
    ASSERT_TRUE(out.open(path("target.txt"))) << out.error();
    // The mismatch is found at once, and the stream then refuses both write and commit.
    EXPECT_FALSE(out.expect_unchanged(seen));
    EXPECT_NE(out.error().find("it changed while pwcode rewrote it"), std::string::npos) << out.error();
    EXPECT_FALSE(out.write({"new", 3}));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(content("target.txt"), "other");
    EXPECT_EQ(names(), std::vector<std::string>{"target.txt"});
}

// rekey --in-place in process, with another program editing the file
// between pwcode's reading it and its replace (when the temporary file is
// made): the edit stays, and the run says so with status 4.
fs::path edited_file;

TEST_F(WindowsWriter, RekeyLeavesAFileEditedMeanwhileAlone) {
    ASSERT_TRUE(write(path("a.key"), "K3y-7ch\n").ok);
    ASSERT_TRUE(write(path("n.key"), "N3w.k3y\n").ok);
    key_result old_key = load_key_file(path("a.key").c_str(), "-k");
    ASSERT_TRUE(old_key.ok) << old_key.error;
    // The value is encoded with the old key, so rekey has something to re-encode.
    secret_buffer digits = encode_value("hunter2", old_key.key);
    put("app.env", "PW=" + std::string(digits.view()) + "\n");

    edited_file = dir / "app.env";
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.create = [](const wchar_t* p, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD how, DWORD flags) {
        // The edit lands when the temporary file is created, after pwcode read app.env and before
        // its replace.
        if (how == CREATE_NEW) std::ofstream(edited_file, std::ios::binary) << "PW=edited by someone else\n";
        return real.create(p, access, share, sa, how, flags);
    };
    std::string a = path("a.key"), n = path("n.key"), file = path("app.env");
    const char* argv[] = {"pwcode", "rekey", "--in-place", "-k", a.c_str(), "--new-key-file", n.c_str(), file.c_str()};
    // argc is 8, the number of entries in argv.
    parse_outcome parsed = parse_arguments(8, argv);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ::testing::internal::CaptureStderr();
    int status = run_file_pass(parsed.args, ops);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 4);
    EXPECT_NE(err.find("pwcode: cannot write " + printable(file) +
                       ": it changed while pwcode rewrote it; it was left as it is"),
              std::string::npos)
        << err;
    EXPECT_EQ(content("app.env"), "PW=edited by someone else\n");
    // No temporary file remains, and both key files are still present.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.key", "app.env", "n.key"}));
}

}  // namespace

namespace {

// The process ends in the middle of a write, as Ctrl-C, closing the console
// or a crash end it: no handler runs, and the system removes the temporary
// file all the same, since it is marked delete-on-close from its creation.
[[noreturn]] void write_then_end(const std::string& target, const std::string& fresh) {
    // One stream replaces an existing file and one creates a new file, so both kinds of temporary
    // file exist when the process ends.
    stream_output replacing, creating;
    std::span<const char> text("new", 3);
    if (replacing.open(target) && replacing.write(text) && creating.open(fresh) && creating.write(text))
        TerminateProcess(GetCurrentProcess(), 9);
    // Exit code 1 if any step failed, so the death test fails instead of passing without the state
    // it needs.
    ExitProcess(1);
}

TEST_F(WindowsWriter, NoTemporaryFileOutlivesTheProcess) {
    put("target.txt", "old");
    // The child works in the same directory. Once it has ended, the parent checks that the old
    // file is whole and that neither temporary file remains.
    EXPECT_EXIT(write_then_end(path("target.txt"), path("fresh.txt")), ::testing::ExitedWithCode(9), "");
    EXPECT_EQ(content("target.txt"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"target.txt"});
}

// A key file that everyone may read is refused before a byte is read; one
// the writer made for its owner is read.
TEST_F(WindowsWriter, AKeyFileOpenToEveryoneIsRefused) {
    std::string key = path("key");
    ASSERT_TRUE(write(key, "abcdefg\n").ok);
    // The writer made this file for its owner only, so it opens with a descriptor of 0 or more.
    private_file mine = open_private_file(key);
    EXPECT_GE(mine.fd, 0) << mine.refusal;
    if (mine.fd >= 0) _close(mine.fd);
    grant_everyone_read(key);
    private_file shared = open_private_file(key);
    // A negative descriptor, and the refusal names the Everyone entry.
    EXPECT_LT(shared.fd, 0);
    EXPECT_NE(shared.refusal.find("Everyone"), std::string::npos) << shared.refusal;
}

// The C library calls the NUL device a terminal; a value must then be read
// from it, not asked for.
TEST(WindowsInput, TheNullDeviceIsNoTerminal) {
    // NUL is opened through the C library, the same way the input would be.
    int null = _open("NUL", _O_RDONLY);
    ASSERT_GE(null, 0);
    // is_terminal must say no, whatever the C library reports for the device.
    EXPECT_FALSE(is_terminal(null));
    _close(null);
}

}  // namespace
