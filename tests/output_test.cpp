// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <initializer_list>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "../cli/value/output.h"
#include "../platform/posix/file_stamp.h"
#include "../platform/stream_output.h"
#include "failing_ops.h"
#include "scratch_dir.h"

namespace {

// Passes the text as a span to write_output. By default the real file operations are used; tests
// swap in failing or interfering ones.
write_result write_text(const std::string& path, const std::string& text, const file_ops& ops = system_file_ops()) {
    return write_output(path, std::span<const char>(text.data(), text.size()), ops);
}

// The mask keeps the setuid, setgid and sticky bits as well as the permissions, so
// SpecialModeBitsAreKept can compare them.
mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(Output, NewFileIsOwnerOnly) {
    scratch_dir dir;
    // A single directory entry afterwards means no temporary file was left beside the new one.
    ASSERT_TRUE(write_text(dir / "new", "12345").ok);
    EXPECT_EQ(scratch_dir::read(dir / "new"), "12345");
    EXPECT_EQ(mode_of(dir / "new"), 0600u);
    EXPECT_EQ(dir.entries(), 1u);
}

// The new text is shorter than the old, so reading back "new" shows that no tail of the old
// content survives. The 0640 mode carries over to the replacement.
TEST(Output, ExistingFileIsReplacedAndKeepsItsMode) {
    scratch_dir dir;
    scratch_dir::write(dir / "old", "a much longer old content");
    ::chmod((dir / "old").c_str(), 0640);
    ASSERT_TRUE(write_text(dir / "old", "new").ok);
    EXPECT_EQ(scratch_dir::read(dir / "old"), "new");
    EXPECT_EQ(mode_of(dir / "old"), 0640u);
    EXPECT_EQ(dir.entries(), 1u);
}

// Writing through a relative symlink replaces the file it points to, and the link itself stays a
// link.
TEST(Output, SymbolicLinkTargetIsReplaced) {
    scratch_dir dir;
    std::filesystem::create_directory(dir / "sub");
    scratch_dir::write(dir / "sub/target", "old");
    std::filesystem::create_symlink("sub/target", dir / "link");
    ASSERT_TRUE(write_text(dir / "link", "new").ok);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(scratch_dir::read(dir / "sub/target"), "new");
}

TEST(Output, EmptyTextLeavesAnEmptyFile) {
    scratch_dir dir;
    scratch_dir::write(dir / "f", "old");
    // Empty text still succeeds and truncates the file rather than leaving "old".
    ASSERT_TRUE(write_text(dir / "f", "").ok);
    EXPECT_EQ(scratch_dir::read(dir / "f"), "");
}

TEST(Output, UnwritablePathsAreNamed) {
    scratch_dir dir;
    std::filesystem::create_directory(dir / "adir");
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    // A missing parent, a directory and a dangling link each fail with "cannot write" and the
    // path.
    for (const std::string& path : {dir / "missing/out", dir / "adir", dir / "dangling"}) {
        write_result r = write_text(path, "x");
        EXPECT_FALSE(r.ok) << path;
        EXPECT_NE(r.error.find("cannot write " + path), std::string::npos) << r.error;
    }
    // The dangling link's target is not created by the failed write.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// /dev/null is not a regular file, so it is written in place and no temporary file is made in
// /dev.
TEST(Output, NonRegularFileIsWrittenInPlace) {
    write_result r = write_text("/dev/null", "12345");
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(Output, FullDeviceIsAFailure) {
    write_result r = write_text("/dev/full", "12345");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("/dev/full"), std::string::npos);
}

// Each step of replacing a file fails in turn; the old content must stay
// whole and no temporary file may remain.
TEST(Output, AFailureAtAnyStepLosesNothing) {
    // failing selects which step failing_ops makes fail, and each step gets a fresh directory. One
    // entry afterwards means the temporary file was removed and the target kept its old content.
    for (step s : {step::make_temp, step::write, step::fchmod, step::fsync, step::close, step::rename}) {
        scratch_dir dir;
        failing = s;
        scratch_dir::write(dir / "target", "the old content");
        write_result r = write_text(dir / "target", "a new content that is longer", failing_ops());
        EXPECT_FALSE(r.ok) << static_cast<int>(s);
        EXPECT_NE(r.error.find(dir / "target"), std::string::npos) << r.error;
        EXPECT_EQ(scratch_dir::read(dir / "target"), "the old content") << static_cast<int>(s);
        EXPECT_EQ(dir.entries(), 1u) << "temporary file left behind at step " << static_cast<int>(s);
    }
}

TEST(Output, AFailedNewFileLeavesNoFile) {
    // With no old file, a failure at any of these steps leaves the directory empty, so nothing
    // half-written appears under the target name.
    for (step s : {step::write, step::fsync, step::close, step::rename}) {
        scratch_dir dir;
        failing = s;
        EXPECT_FALSE(write_text(dir / "target", "content", failing_ops()).ok);
        EXPECT_EQ(dir.entries(), 0u) << static_cast<int>(s);
    }
}

}  // namespace

// --- what the replacement keeps, and what it refuses ----------------------

namespace {

// An action of another user, taken at the last step before the rename.
std::string other_from, other_to;
// The fsync lambda captures nothing and reads these globals. If other_creates is set it creates
// other_to; otherwise, if other_from is empty, it removes other_to; otherwise it renames
// other_from over other_to.
bool other_creates = false;

file_ops interfering_ops() {
    file_ops ops = system_file_ops();
    // The interference runs just before the real fsync, after the new content is written but
    // before the rename.
    ops.fsync = [](int fd) {
        if (other_creates) scratch_dir::write(other_to, "theirs");
        else if (other_from.empty()) ::unlink(other_to.c_str());
        else (void)::rename(other_from.c_str(), other_to.c_str());
        return ::fsync(fd);
    };
    return ops;
}

}  // namespace

// Three cases: the target is replaced by another file, the target is removed, or, with no old
// file, someone else creates it. Each must fail with "someone else" and leave that other result in
// place.
TEST(Output, ANameChangedWhileWritingIsLeftAlone) {
    struct {
        const char* what;
        bool old_exists;
        bool replaced;  // else removed, or (no old file) created
    } cases[] = {
        {"replaced by another file", true, true}, {"removed", true, false}, {"created by someone else", false, false}};
    for (const auto& c : cases) {
        scratch_dir dir;
        if (c.old_exists) scratch_dir::write(dir / "target", "old");
        scratch_dir::write(dir / "other", "theirs");
        other_from = c.replaced ? dir / "other" : "";
        other_to = dir / "target";
        other_creates = !c.old_exists;
        write_result r = write_text(dir / "target", "new", interfering_ops());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find("someone else"), std::string::npos) << c.what << ": " << r.error;
        if (c.replaced || !c.old_exists) EXPECT_EQ(scratch_dir::read(dir / "target"), "theirs") << c.what;
        else EXPECT_FALSE(std::filesystem::exists(dir / "target")) << c.what;
        // Whatever happens, no entry whose name begins with ".pwcode-" may remain.
        for (auto& e : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string().rfind(".pwcode-", 0), std::string::npos) << c.what;
    }
}

// A file rewritten from its own content: a change made in place (same
// inode) after it was read must stop the rename, whether it moved the size
// or only the change time.
TEST(Output, AFileChangedInPlaceAfterItWasReadIsLeftAlone) {
    struct change_case {
        const char* name;
        // change receives the stat taken before stream_output opened the file.
        void (*change)(const std::string& path, const struct stat& seen);
        bool replaced;
    } cases[] = {
        {"nothing", [](const std::string&, const struct stat&) {}, true},
        {"appended", [](const std::string& p, const struct stat&) { std::ofstream(p, std::ios::app) << "more"; },
         false},
        {"same size, times put back",
         [](const std::string& p, const struct stat& seen) {
             // Writes content of the same size and then restores the access and modification
             // times. Only the change time, which utimensat cannot set, still shows the edit.
             scratch_dir::write(p, "OLD");
             struct timespec times[2] = {seen.st_atim, seen.st_mtim};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         false},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        std::string path = dir / "file";
        scratch_dir::write(path, "old");
        struct stat seen;
        ASSERT_EQ(::stat(path.c_str(), &seen), 0);
        // Past the clock's tick, so that a change shows in the times.
        ::usleep(20000);
        stream_output out;
        ASSERT_TRUE(out.open(path)) << out.error();
        // The stamp from before the open must match the opened file; commit rechecks it after
        // change has run.
        ASSERT_TRUE(out.expect_unchanged(stamp_of(seen)));
        ASSERT_TRUE(out.write(std::span<const char>("new", 3)));
        c.change(path, seen);
        // commit must fail for both edits, and the file then holds whatever the edit left, not
        // "new".
        EXPECT_EQ(out.commit(), c.replaced) << c.name;
        if (!c.replaced) {
            EXPECT_NE(out.error().find("it changed while pwcode rewrote it"), std::string::npos) << out.error();
            EXPECT_NE(scratch_dir::read(path), "new") << c.name;
        } else {
            EXPECT_EQ(scratch_dir::read(path), "new");
        }
        EXPECT_EQ(dir.entries(), 1u) << c.name;
    }
}

TEST(Output, AFileReplacedBeforeItIsOpenedIsNotTheOneSeen) {
    scratch_dir dir;
    std::string path = dir / "file";
    scratch_dir::write(path, "old");
    struct stat seen;
    ASSERT_EQ(::stat(path.c_str(), &seen), 0);
    scratch_dir::write(dir / "other", "other");
    // The rename gives the path a different file between the stat and the open.
    std::filesystem::rename(dir / "other", path);
    stream_output out;
    ASSERT_TRUE(out.open(path));
    // The opened file does not match the earlier stamp. The later commit is refused and the other
    // file stays.
    EXPECT_FALSE(out.expect_unchanged(stamp_of(seen)));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(scratch_dir::read(path), "other");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(Output, NewFileIsOwnerOnlyWhateverTheUmask) {
    // 0277 would drop the owner's write bit and 0 would let group and others in, yet every new
    // file must end up 0600.
    for (mode_t mask : {0277, 0077, 0}) {
        scratch_dir dir;
        mode_t saved = ::umask(mask);
        write_result r = write_text(dir / "new", "12345");
        ::umask(saved);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(mode_of(dir / "new"), 0600u) << "umask " << std::oct << mask;
    }
}

TEST(Output, SpecialModeBitsAreKept) {
    // The modes cover setgid, setuid, both, sticky and read-only.
    for (mode_t mode : {02750, 04750, 06750, 01600, 0444}) {
        scratch_dir dir;
        scratch_dir::write(dir / "f", "old");
        ASSERT_EQ(::chmod((dir / "f").c_str(), mode), 0);
        // Without root, a mode with no owner write bit cannot be opened for writing, so that mode
        // is skipped after chmod.
        if (::geteuid() != 0 && (mode & 0200) == 0) continue;  // not ours to write
        write_result r = write_text(dir / "f", "new");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(mode_of(dir / "f"), mode);
    }
}

namespace {

// A POSIX ACL as the kernel stores it in system.posix_acl_access.
std::string acl_bytes(std::initializer_list<std::array<unsigned, 3>> entries) {  // tag, permissions, id
    // The 4-byte header is version 2, little-endian. Each entry appended below is a 16-bit tag,
    // 16-bit permissions and 32-bit id, all little-endian.
    std::string bytes{2, 0, 0, 0};
    for (const auto& [tag, perm, id] : entries) {
        unsigned char e[8] = {static_cast<unsigned char>(tag),      static_cast<unsigned char>(tag >> 8),
                              static_cast<unsigned char>(perm),     0,
                              static_cast<unsigned char>(id),       static_cast<unsigned char>(id >> 8),
                              static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        bytes.append(reinterpret_cast<const char*>(e), 8);
    }
    return bytes;
}

// The tag values of the Linux ACL entry types; nobody is the undefined id used by entries that
// name no user or group.
constexpr unsigned user_obj = 1, named_user = 2, group_obj = 4, mask = 0x10, other = 0x20, nobody = 0xFFFFFFFF;

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    // Any failure, including an absent attribute, reads as "(none)". Values longer than 256 bytes
    // also fail.
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

bool set_attribute(const std::string& path, const char* name, const std::string& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A file "f" holding "old", to be replaced.
struct OldFile : ::testing::Test {
    scratch_dir dir;
    std::string f = dir / "f";
    void SetUp() override { scratch_dir::write(f, "old"); }
};

}  // namespace

TEST_F(OldFile, AclAndExtendedAttributesAreKept) {
    ::chmod(f.c_str(), 0640);
    // A named user who may read and write; the group may only read, while
    // the mask (shown as the group bits) says rw.
    std::string acl = acl_bytes(
        {{user_obj, 6, nobody}, {named_user, 6, 1234}, {group_obj, 4, nobody}, {mask, 6, nobody}, {other, 0, nobody}});
    if (!set_attribute(f, "system.posix_acl_access", acl) || !set_attribute(f, "user.note", "kept"))
        GTEST_SKIP() << "no ACL or user attributes on " << dir.path;
    // With an ACL the group bits show the mask, so 0640 reads as 0660.
    ASSERT_EQ(mode_of(f), 0660u);
    write_result r = write_text(f, "new");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(scratch_dir::read(f), "new");
    // The replacement carries over the ACL bytes exactly, along with the user attribute and the
    // mode.
    EXPECT_EQ(attribute(f, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(f, "user.note"), "kept");
    EXPECT_EQ(mode_of(f), 0660u);
}

TEST_F(OldFile, ADirectorysDefaultAclIsNotAddedToAReplacedFile) {
    ::chmod(f.c_str(), 0600);
    // A default ACL on the directory would be inherited by a file newly created there. The
    // replaced file must not gain an access ACL and must stay 0600.
    if (!set_attribute(dir.path, "system.posix_acl_default",
                       acl_bytes({{user_obj, 6, nobody},
                                  {named_user, 6, 1234},
                                  {group_obj, 4, nobody},
                                  {mask, 6, nobody},
                                  {other, 4, nobody}})))
        GTEST_SKIP() << "no ACLs on " << dir.path;
    ASSERT_TRUE(write_text(f, "new").ok);
    EXPECT_EQ(attribute(f, "system.posix_acl_access"), "(none)");
    EXPECT_EQ(mode_of(f), 0600u);
}

TEST_F(OldFile, AnAttributeThatCannotBeCarriedOverIsRefused) {
    if (!set_attribute(f, "user.note", "kept")) GTEST_SKIP() << "no user attributes on " << dir.path;
    // Failing to copy an attribute to the temporary file refuses the whole write. The error names
    // the attribute, the old content stays and no temporary file remains.
    failing = step::set_attribute;
    write_result r = write_text(f, "new", failing_ops());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("user.note"), std::string::npos) << r.error;
    EXPECT_EQ(scratch_dir::read(f), "old");
    EXPECT_EQ(dir.entries(), 1u);
}

// A file whose real path is longer than PATH_MAX, reached through short
// links: replaced like any other, as a new one is created.
TEST(Output, APathLongerThanPathMaxWorksForOldAndNewFiles) {
    scratch_dir dir;
    // Ten 200-character directories make each chain about 2000 bytes deep. Three chains, each
    // started at the end of the last, make a real path over 6000 bytes, longer than Linux's
    // 4096-byte PATH_MAX.
    std::string component(200, 'd');
    std::string reach;  // through links "l0/l1/...": each a deep chain of directories
    int base = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(base, 0);
    std::string shallow = dir.path;
    for (int link = 0; link < 3; ++link) {
        std::string chain;
        int at = ::dup(base);
        for (int depth = 0; depth < 10; ++depth) {
            ASSERT_EQ(::mkdirat(at, component.c_str(), 0700), 0);
            int next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
            chain += (depth ? "/" : "") + component;
        }
        std::string name = "l" + std::to_string(link);
        // Each short link lives at the previous chain's end and points into the new chain, so
        // reach "l0/l1/l2" stays short.
        ASSERT_EQ(::symlinkat(chain.c_str(), base, name.c_str()), 0);
        int next = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(base);
        ::close(at);
        base = next;
        reach += (link ? "/" : "") + name;
    }
    ASSERT_GE(::openat(base, "old", O_WRONLY | O_CREAT, 0600), 0);
    ::close(base);
    // "old" exists and is replaced; "new" does not and is created.
    for (const char* name : {"old", "new"}) {
        write_result r = write_text(dir / (reach + "/" + name), "digits");
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
    }
}
