#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "../cli/output.h"
#include "failing_ops.h"
#include "scratch_dir.h"

namespace {

write_result write_text(const std::string& path, const std::string& text, const file_ops& ops = system_file_ops()) {
    return write_output(path, std::span<const char>(text.data(), text.size()), ops);
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(Output, NewFileIsOwnerOnly) {
    scratch_dir dir;
    ASSERT_TRUE(write_text(dir / "new", "12345").ok);
    EXPECT_EQ(scratch_dir::read(dir / "new"), "12345");
    EXPECT_EQ(mode_of(dir / "new"), 0600u);
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(Output, ExistingFileIsReplacedAndKeepsItsMode) {
    scratch_dir dir;
    scratch_dir::write(dir / "old", "a much longer old content");
    ::chmod((dir / "old").c_str(), 0640);
    ASSERT_TRUE(write_text(dir / "old", "new").ok);
    EXPECT_EQ(scratch_dir::read(dir / "old"), "new");
    EXPECT_EQ(mode_of(dir / "old"), 0640u);
    EXPECT_EQ(dir.entries(), 1u);
}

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
    ASSERT_TRUE(write_text(dir / "f", "").ok);
    EXPECT_EQ(scratch_dir::read(dir / "f"), "");
}

TEST(Output, UnwritablePathsAreNamed) {
    scratch_dir dir;
    std::filesystem::create_directory(dir / "adir");
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    for (const std::string& path : {dir / "missing/out", dir / "adir", dir / "dangling"}) {
        write_result r = write_text(path, "x");
        EXPECT_FALSE(r.ok) << path;
        EXPECT_NE(r.error.find("cannot write " + path), std::string::npos) << r.error;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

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
    for (step s : {step::write, step::fsync, step::close, step::rename}) {
        scratch_dir dir;
        failing = s;
        EXPECT_FALSE(write_text(dir / "target", "content", failing_ops()).ok);
        EXPECT_EQ(dir.entries(), 0u) << static_cast<int>(s);
    }
}

}  // namespace
