// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "program_under_test.h"
#include "scratch_dir.h"

namespace {

const char* const key = "K3y-7ch";

// Starts `pwcode decode --lines -o target` on a pipe, in dir, with core
// dumps allowed as far as the test can allow them, and the signal ignored
// (as nohup does) unless it is 0.
pid_t start_filter(const std::string& dir, const std::string& target, int input, int ignored) {
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        if (ignored != 0) (void)::signal(ignored, SIG_IGN);
        ::dup2(input, 0);
        if (::chdir(dir.c_str()) != 0) std::_Exit(126);
        struct rlimit unlimited {
            RLIM_INFINITY, RLIM_INFINITY
        };
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::setenv("PWCODE_KEY", key, 1);
        ::execl(program_under_test(), program_under_test(), "decode", "--lines", "-o", target.c_str(), nullptr);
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

// The signals a thread of process pid blocks, from its status in /proc.
unsigned long long blocked_signals(pid_t pid, const std::string& thread) {
    std::string status = scratch_dir::read("/proc/" + std::to_string(pid) + "/task/" + thread + "/status");
    std::size_t at = status.find("SigBlk:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// While helper threads convert, a signal from outside reaches the main
// thread, whose handler removes the temporary file: every helper blocks
// the asynchronous signals, and the run still stops as the signal says.
TEST(Interrupt, HelperThreadsLeaveSignalsToTheMainThread) {
    if (std::thread::hardware_concurrency() <= 1) GTEST_SKIP() << "one core: the filter starts no thread";
    std::string lines;
    // More than one segment, so that the helpers start; the input then
    // stays open.
    for (int i = 0; i < 8000; ++i) lines += oracle_encode("password " + std::to_string(i), key) + "\n";
    for (int sig : {SIGINT, SIGTERM, SIGRTMIN + 3}) {
        scratch_dir dir;
        scratch_dir::write(dir / "target", "old content");
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        pid_t pid = start_filter(dir.path, dir / "target", in[0], 0);
        ::close(in[0]);
        std::thread feed([&] {
            // Should the run end before it has read everything: an error, not SIGPIPE.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            (void)!::write(in[1], lines.data(), lines.size());
        });
        std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        auto threads = [&] {
            std::error_code ec;
            std::size_t n = 0;
            for (auto it = std::filesystem::directory_iterator(tasks, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                ++n;
            return n;
        };
        const unsigned long long external = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)) |
                                            (1ull << (SIGPIPE - 1)) | (1ull << (SIGRTMIN + 3 - 1));
        const std::string main_thread = std::to_string(pid);
        for (int i = 0; i < 3000 && threads() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(threads(), 2u) << "no helper thread started";
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            // The main thread blocks them only for a moment (while it makes
            // a thread); that it takes them is what stopping the run shows.
            std::string tid = task.path().filename();
            if (tid == main_thread) continue;
            unsigned long long blocked = blocked_signals(pid, tid);
            EXPECT_EQ(blocked & external, external) << "a helper lets through " << std::hex << (~blocked & external);
        }
        ::kill(pid, sig);
        feed.join();
        ::close(in[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        EXPECT_EQ(scratch_dir::read(dir / "target"), "old content");
        EXPECT_EQ(dir.entries(), 1u) << "left behind after signal " << sig;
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
        default_signals();
        int in = ::open((dir / "digits").c_str(), O_RDONLY);
        ::dup2(in, 0);
        struct rlimit small {
            64 * 1024, 64 * 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::setenv("PWCODE_KEY", key, 1);
        ::execl(program_under_test(), program_under_test(), "decode", "--lines", "-o", (dir / "passwords").c_str(),
                nullptr);
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(std::filesystem::exists(dir / "passwords"));
    EXPECT_EQ(dir.entries(), 1u) << "a partial file of passwords was left behind";
}

}  // namespace
