// SPDX-License-Identifier: MIT
// Endless input through the real program: every command refuses a value or
// record past its limit as soon as the limit is passed, names it, and stops
// reading, rather than reading (and holding) until memory runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../cli/filter/filter.h"
#include "child_signals.h"
#include "program_under_test.h"
#include "sigpipe_blocked.h"

namespace {

const std::string key = "K3y-7ch";

struct endless_run {
    int status = -1;  // exit status, 128 + signal, or -1 if it had to be killed
    std::string err;
    std::size_t fed = 0;   // bytes the program took before it closed its input
    bool gave_up = false;  // the byte budget or the time ran out first
};

// Writes prefix, then fill bytes for ever, to the standard input of pwcode
// args until it closes its input (EPIPE), or budget bytes or the time limit
// are spent. Standard output is thrown away.
endless_run feed_endlessly(const std::vector<std::string>& args, const std::string& prefix, char fill,
                           std::size_t budget = std::size_t(64) << 20,
                           std::chrono::seconds time_limit = std::chrono::seconds(60)) {
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        ::dup2(in[0], 0);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        ::unsetenv("PWCODE_KEY_FILE");
        ::setenv("PWCODE_KEY", key.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program_under_test())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program_under_test(), argv.data());
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    sigpipe_blocked quiet;
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);

    endless_run result;
    auto deadline = std::chrono::steady_clock::now() + time_limit;
    std::string chunk = prefix + std::string(std::size_t(1) << 16, fill);
    std::size_t offset = 0;  // into chunk; after the prefix, chunks of fill only
    char buffer[4096];
    for (;;) {
        if (result.fed >= budget || std::chrono::steady_clock::now() > deadline) {
            result.gave_up = true;
            break;
        }
        pollfd fds[2] = {{in[1], POLLOUT, 0}, {err[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n > 0) result.err.append(buffer, static_cast<std::size_t>(n));
        }
        if (fds[0].revents & (POLLOUT | POLLERR)) {
            ssize_t n = ::write(in[1], chunk.data() + offset, chunk.size() - offset);
            if (n < 0 && errno == EPIPE) break;
            if (n > 0) {
                result.fed += static_cast<std::size_t>(n);
                offset += static_cast<std::size_t>(n);
                if (offset == chunk.size()) {
                    chunk.assign(std::size_t(1) << 16, fill);
                    offset = 0;
                }
            }
        }
    }
    ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(10)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.status = -1;
            ::close(err[0]);
            return result;
        }
        ::usleep(10000);
    }
    ::fcntl(err[0], F_SETFL, 0);
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(Limits, EndlessInputIsRefusedEarly) {
    const std::string password = "the password is longer than 1048576 bytes";
    const std::string digits = "the digit text is longer than 5246976 bytes";
    struct {
        std::vector<std::string> args;
        std::string prefix;
        char fill;
        std::string message;
        std::size_t limit;  // bytes of the value or record the program may take
    } cases[] = {
        {{"encode", "--lines"}, "", 'a', "line 1: " + password, max_password_length},
        {{"encode", "--lines"}, "one\ntwo\r\n", 'a', "line 3: " + password, max_password_length},
        {{"encode", "-z"}, "", '\n', "record 1: " + password, max_password_length},
        {{"decode", "--lines"}, "", '0', "line 1: " + digits, max_digit_text_length},
        {{"decode", "--lines"}, "", '\0', "line 1: " + digits, max_digit_text_length},
        {{"rekey", "--new-key-file", "/dev/stdin"}, "", '0', "", 0},  // the key file: see below
        {{"encode"}, "", 'a', password, max_password_length},
        {{"encode"}, "", '\0', password, max_password_length},
        {{"decode"}, "", '0', digits, max_digit_text_length},
        {{"decode"}, "", '\0', digits, max_digit_text_length},
    };
    for (const auto& c : cases) {
        std::string what =
            c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + " of " + std::to_string(int(c.fill));
        endless_run r = feed_endlessly(c.args, c.prefix, c.fill);
        ASSERT_FALSE(r.gave_up) << what << " read on: " << r.fed << " bytes";
        if (c.args[0] == "rekey") {
            // An endless key file is refused by its reader, which stops at
            // a few kilobytes.
            EXPECT_EQ(r.status, 3) << what << ": " << r.err;
            EXPECT_NE(r.err.find("longer than 7 characters"), std::string::npos) << r.err;
            EXPECT_LT(r.fed, std::size_t(4) << 20) << what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_EQ(r.err, "pwcode: " + c.message + "\n") << what;
        // What it took: the value, at most a block more, and what the pipe
        // held when it closed its end.
        EXPECT_LT(r.fed, c.prefix.size() + c.limit + (std::size_t(2) << 20)) << what;
    }
}

TEST(Limits, RekeyRefusesAnEndlessRecord) {
    std::string dir = ::testing::TempDir() + "limits-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string new_key_file = dir + "/new.key";
    int fd = ::open(new_key_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(fd, "N3w-k3y\n", 8), 8);
    ::close(fd);
    endless_run r = feed_endlessly({"rekey", "--new-key-file", new_key_file}, "", '7');
    ::unlink(new_key_file.c_str());
    ::rmdir(dir.c_str());
    ASSERT_FALSE(r.gave_up) << r.fed;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "pwcode: line 1: the digit text is longer than 5246976 bytes\n");
    EXPECT_LT(r.fed, max_digit_text_length + (std::size_t(2) << 20));
}

}  // namespace
