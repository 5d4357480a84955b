// SPDX-License-Identifier: MIT
// A program appending to a file a line at a time, opening it for each line
// as loggers and `>>` do, while rekey --in-place rewrites that file again
// and again: no line may be lost without pwcode saying so. Bounded in time;
// where the file system gives no read lease there is nothing to test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

// Runs go on for min_time, and past it until one has replaced the file,
// but never past max_time.
constexpr auto min_time = std::chrono::seconds(4);
constexpr auto max_time = std::chrono::seconds(30);
constexpr int max_runs = 400;

// Appends "line N" lines to path until the other end of stop is closed,
// then writes how many it appended to done.
pid_t start_appender(const std::string& path, const int (&stop)[2], const int (&done)[2]) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    ::close(stop[1]);
    ::close(done[0]);
    long count = 0;
    // Bursts of lines a millisecond apart and pauses between them, of
    // random lengths: a rewrite meets the file idle, in a burst, and at a
    // burst's start, however fast the machine runs pwcode.
    unsigned random = static_cast<unsigned>(::getpid());
    auto next = [&random](unsigned below) { return (random = random * 1103515245u + 12345u) / 65536u % below; };
    for (;;) {
        for (unsigned burst = next(60); burst > 0; --burst) {
            char text[32];
            int size = std::snprintf(text, sizeof text, "line %ld\n", count);
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0 || ::write(fd, text, static_cast<std::size_t>(size)) != size) std::_Exit(1);
            ::close(fd);
            ++count;
            const timespec gap{0, 1'000'000};
            ::nanosleep(&gap, nullptr);
        }
        pollfd p = {stop[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(next(100))) != 0) break;
    }
    (void)!::write(done[1], &count, sizeof count);
    std::_Exit(0);
}

TEST(AppendRace, NoLineIsLostUnreported) {
    scratch_dir dir;
    std::string a = dir / "a.key", n = dir / "n.key", log = dir / "app.log";
    scratch_dir::write_key(a, "K3y-7ch\n");
    scratch_dir::write_key(n, "N3w.k3y\n");
    scratch_dir::write(log, "pw=" + oracle_encode("appended to", "K3y-7ch") + "\n");
    {
        int fd = ::open(log.c_str(), O_RDONLY);
        bool leases = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        ::close(fd);
        if (!leases) GTEST_SKIP() << "no read lease on this file system";
    }
    int stop[2], done[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    pid_t appender = start_appender(log, stop, done);
    ::close(stop[0]);
    ::close(done[1]);

    int runs = 0, replaced = 0, reported = 0;
    bool under_a = true;  // back and forth between the keys, so that every run converts
    auto start = std::chrono::steady_clock::now();
    auto going = [&] {
        auto spent = std::chrono::steady_clock::now() - start;
        return runs < max_runs && spent < max_time && (spent < min_time || replaced == 0);
    };
    for (; going(); ++runs) {
        program_run run;
        run.args = {"rekey", "--in-place", "-k", under_a ? a : n, "--new-key-file", under_a ? n : a, log};
        program_result r = run_program(run);
        if (r.status == 0) {
            ++replaced;
            under_a = !under_a;
            continue;
        }
        ASSERT_EQ(r.status, 4) << r.err;
        if (r.err.find("as pwcode replaced it") != std::string::npos) {
            ++reported;  // replaced, and said so
            under_a = !under_a;
            continue;
        }
        // Refused, the file as it was.
        EXPECT_TRUE(r.err.find("open for writing") != std::string::npos ||
                    r.err.find("opened it for writing") != std::string::npos)
            << r.err;
    }
    ::close(stop[1]);
    long appended = -1;
    EXPECT_EQ(::read(done[0], &appended, sizeof appended), static_cast<ssize_t>(sizeof appended));
    ::close(done[0]);
    int status = 0;
    ::waitpid(appender, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<bool> seen(static_cast<std::size_t>(appended), false);
    std::istringstream lines(scratch_dir::read(log));
    std::string text;
    std::getline(lines, text);
    EXPECT_TRUE(text.starts_with("pw=")) << text;
    while (std::getline(lines, text)) {
        long number = std::strtol(text.c_str() + 5, nullptr, 10);
        ASSERT_TRUE(text.starts_with("line ") && number >= 0 && number < appended) << text;
        EXPECT_FALSE(seen[static_cast<std::size_t>(number)]) << "twice: " << text;
        seen[static_cast<std::size_t>(number)] = true;
    }
    long lost = static_cast<long>(std::count(seen.begin(), seen.end(), false));
    // Each reported run let at most one line go to the old file.
    EXPECT_LE(lost, reported) << appended << " lines appended over " << runs << " runs, " << replaced << " replaced";
    EXPECT_GT(replaced, 0) << "the appender kept every run from replacing the file";
    std::printf("%ld lines appended over %d runs: %d replaced, %d replaced with a late writer reported, %ld lost\n",
                appended, runs, replaced, reported, lost);
}

}  // namespace
