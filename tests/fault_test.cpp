// SPDX-License-Identifier: MIT
// Faults injected into the output writer's system calls, beyond a plain
// failure of each step: interrupted and short writes, a write that makes no
// progress, and failures on standard output and on files written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../cli/value/output.h"
#include "../platform/posix/file_ops.h"
#include "scratch_dir.h"

namespace {

// How the injected write behaves; file_ops holds plain function pointers,
// so the plan lives here.
enum class write_fault { none, interrupted_first, one_byte_at_a_time, no_progress, fails };
// faulty_ops resets these before each write_text call. writes counts every call to faulty_write,
// so a test can check how often the writer retried.
write_fault plan = write_fault::none;
bool close_fails = false;
int writes = 0;

ssize_t faulty_write(int fd, const void* data, size_t size) {
    ++writes;
    switch (plan) {
    case write_fault::none: break;
    case write_fault::interrupted_first:
        // Only the first call fails with EINTR and later ones write for real, so a writer that
        // retries on EINTR still writes the whole text.
        if (writes == 1) return errno = EINTR, -1;
        break;
    // Each call moves at most one byte, so the 40-byte text takes 40 calls and the writer must
    // loop on short writes.
    case write_fault::one_byte_at_a_time: return ::write(fd, data, size > 0 ? 1 : 0);
    // Zero bytes and no error: a writer that loops until every byte is written would never end
    // unless it treats this as a failure.
    case write_fault::no_progress: return 0;
    case write_fault::fails: return errno = ENOSPC, -1;
    }
    return ::write(fd, data, size);
}

int faulty_close(int fd) {
    int r = ::close(fd);
    // The real close runs first, so the descriptor is released even when a failure is reported.
    return close_fails ? (errno = EIO, -1) : r;
}

// Only write and close are replaced, so temporary files, renames and the other steps behave as
// usual.
file_ops faulty_ops(write_fault w, bool failing_close = false) {
    plan = w;
    close_fails = failing_close;
    writes = 0;
    file_ops ops = system_file_ops();
    ops.write = faulty_write;
    ops.close = faulty_close;
    return ops;
}

write_result write_text(const std::string& path, const std::string& text, const file_ops& ops) {
    return write_output(path, std::span<const char>(text.data(), text.size()), ops);
}

const std::string text = "0123456789012345678901234567890123456789";

TEST(Faults, InterruptedAndShortWritesStillWriteEverything) {
    for (write_fault w : {write_fault::interrupted_first, write_fault::one_byte_at_a_time}) {
        scratch_dir dir;
        scratch_dir::write(dir / "target", "old");
        write_result r = write_text(dir / "target", text, faulty_ops(w));
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(scratch_dir::read(dir / "target"), text);
        EXPECT_EQ(dir.entries(), 1u);
    }
}

TEST(Faults, AWriteThatMakesNoProgressFailsInsteadOfSpinning) {
    for (write_fault w : {write_fault::no_progress, write_fault::fails}) {
        scratch_dir dir;
        scratch_dir::write(dir / "target", "old");
        write_result r = write_text(dir / "target", text, faulty_ops(w));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("cannot write " + (dir / "target")), std::string::npos) << r.error;
        // Fewer than 10 calls shows the writer gives up on a zero-byte write instead of retrying
        // it.
        EXPECT_LT(writes, 10);
        // The target still holds "old" and is the only entry, so the failed run replaced nothing
        // and left no temporary file behind.
        EXPECT_EQ(scratch_dir::read(dir / "target"), "old");
        EXPECT_EQ(dir.entries(), 1u);
    }
}

TEST(Faults, FilesWrittenInPlaceReportTheirFailures) {
    struct {
        write_fault w;
        bool close;
    } cases[] = {{write_fault::fails, false}, {write_fault::no_progress, false}, {write_fault::none, true}};
    for (const auto& c : cases) {
        // Each case here, a failed write, a stalled write and a failed close, must be reported as
        // an error and not lost.
        write_result r = write_text("/dev/null", text, faulty_ops(c.w, c.close));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("cannot write /dev/null"), std::string::npos) << r.error;
    }
}

TEST(Faults, StandardOutputReportsItsFailures) {
    // Point standard output at /dev/null for the test, whatever it was.
    (void)std::fflush(stdout);
    // saved keeps the real standard output so it can be restored after the three writes; "-" names
    // standard output to write_output.
    int saved = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    write_result failed = write_text("-", text, faulty_ops(write_fault::fails));
    write_result stalled = write_text("-", text, faulty_ops(write_fault::no_progress));
    write_result interrupted = write_text("-", text, faulty_ops(write_fault::interrupted_first));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The results are checked only after standard output is restored, so any failure the
    // expectations print reaches the real output.
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("standard output"), std::string::npos) << failed.error;
    EXPECT_FALSE(stalled.ok);
    // An EINTR on standard output is retried, as it is for files, so the write succeeds.
    EXPECT_TRUE(interrupted.ok) << interrupted.error;
}

}  // namespace
