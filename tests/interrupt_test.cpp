#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "scratch_dir.h"

namespace {

// A filter stopped while its input is still open must leave the target as
// it was and no temporary file beside it.
TEST(Interrupt, StoppedFilterLeavesNoTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        scratch_dir dir;
        scratch_dir::write(dir / "target", "old content");
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        std::string target = dir / "target";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            ::setenv("PWCODE_KEY", "K3y-7ch", 1);
            ::execl(PWCODE_EXE, PWCODE_EXE, "encode", "--lines", "-o", target.c_str(), nullptr);
            std::_Exit(127);
        }
        ::close(in[0]);
        ASSERT_EQ(::write(in[1], "one\ntwo\n", 8), 8);
        // Wait until the temporary file exists, then stop the run.
        for (int i = 0; i < 3000 && dir.entries() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(dir.entries(), 2u) << "no temporary file was opened";
        ::kill(pid, sig);
        // Should the signal not stop it, the end of input does: the test
        // then fails instead of waiting for ever.
        ::close(in[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(scratch_dir::read(target), "old content");
        EXPECT_EQ(dir.entries(), 1u) << "temporary file left behind after signal " << sig;
    }
}

}  // namespace
