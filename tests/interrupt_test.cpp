#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gcrypt_oracle.h"
#include "scratch_dir.h"

namespace {

const char* const key = "K3y-7ch";

// Starts `pwcode decode --lines -o target` on a pipe, in dir, with core
// dumps allowed as far as the test can allow them, and the signal ignored
// (as nohup does) unless it is 0.
pid_t start_filter(const std::string& dir, const std::string& target, int input, int ignored) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (ignored != 0) (void)::signal(ignored, SIG_IGN);
        ::dup2(input, 0);
        if (::chdir(dir.c_str()) != 0) std::_Exit(126);
        struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::setenv("PWCODE_KEY", key, 1);
        ::execl(PWCODE_EXE, PWCODE_EXE, "decode", "--lines", "-o", target.c_str(), nullptr);
        std::_Exit(127);
    }
    return pid;
}

// Runs the filter onto dir/target, which holds "old content", and sends it
// sig once its temporary file exists, while its input is still open; then
// ends the input (should the signal not stop the run, the end of input
// does: the test fails instead of waiting for ever). The run's wait status.
int signal_mid_run(const scratch_dir& dir, int sig, int ignored = 0) {
    scratch_dir::write(dir / "target", "old content");
    std::string line = oracle_encode("hunter2", key) + "\n";
    int in[2];
    // Not inherited: the run must see the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    pid_t pid = start_filter(dir.path, dir / "target", in[0], ignored);
    ::close(in[0]);
    bool written = ::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    EXPECT_TRUE(written);
    for (int i = 0; i < 3000 && dir.entries() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.entries(), 2u) << "no temporary file was opened";
    ::kill(pid, sig);
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A filter stopped by any signal whose default action ends a process must
// leave the target as it was, no temporary file (it can hold passwords)
// and no core file beside it.
TEST(Interrupt, StoppedFilterLeavesNoTemporaryFile) {
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXFSZ, SIGRTMIN + 3};
    for (int sig : signals) {
        scratch_dir dir;
        int status = signal_mid_run(dir, sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        EXPECT_FALSE(WCOREDUMP(status)) << "a core file holds the key text; signal " << sig;
        EXPECT_EQ(scratch_dir::read(dir / "target"), "old content");
        EXPECT_EQ(dir.entries(), 1u) << "left behind after signal " << sig;
    }
}

// Signals ignored when pwcode starts (nohup, a parent's choice) stay
// ignored: the run goes on and replaces the target.
TEST(Interrupt, AnIgnoredSignalStaysIgnored) {
    for (int sig : {SIGHUP, SIGTERM, SIGPIPE}) {
        scratch_dir dir;
        int status = signal_mid_run(dir, sig, sig);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << ": status " << status;
        EXPECT_EQ(scratch_dir::read(dir / "target"), "hunter2\n");
        EXPECT_EQ(dir.entries(), 1u);
    }
}

// A file-size limit stops the filter in the middle of writing passwords:
// the partial temporary file must go too.
TEST(Interrupt, AFileSizeLimitLeavesNoPartialFile) {
    scratch_dir dir;
    std::string digits;
    for (int i = 0; i < 20000; ++i) digits += oracle_encode("password number " + std::to_string(i), key) + "\n";
    scratch_dir::write(dir / "digits", digits);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open((dir / "digits").c_str(), O_RDONLY);
        ::dup2(in, 0);
        struct rlimit small {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::setenv("PWCODE_KEY", key, 1);
        ::execl(PWCODE_EXE, PWCODE_EXE, "decode", "--lines", "-o", (dir / "passwords").c_str(), nullptr);
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(std::filesystem::exists(dir / "passwords"));
    EXPECT_EQ(dir.entries(), 1u) << "a partial file of passwords was left behind";
}

}  // namespace
