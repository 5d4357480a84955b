// SPDX-License-Identifier: MIT
// systemd-creds run as a child with a fixed argument vector and a fixed
// environment, no shell: the secret goes in on a pipe (never a file, never
// an argument) and comes back on one, read up to a bound.
#include "../machine_seal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../../base/wipe.h"

#ifndef PWCODE_SEAL_TOOL
// The tool is run by this absolute path: posix_spawn, unlike posix_spawnp, takes argv[0] as the
// file to execute, so the fixed PATH given to the child only steers what the tool itself runs.
#define PWCODE_SEAL_TOOL "/usr/bin/systemd-creds"
#endif

namespace {

// Far more than a sealed ring of the largest key file: the tool's output
// is read no further.
constexpr std::size_t max_output = 64 * 1024;
// Only the first 4096 bytes of the tool's standard error are kept, for classify and the detail
// line; later error output is still read and then dropped.
constexpr std::size_t max_errors = 4096;
// One minute, counted from just before the read loop; past it the child is killed and its output
// discarded.
constexpr int time_limit_ms = 60 * 1000;

// Owns one file descriptor, -1 meaning none, closed on reset or destruction; copying is deleted so
// no descriptor is closed twice.
struct descriptor {
    int fd = -1;
    descriptor() = default;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Both ends are close-on-exec, so the child keeps only what the dup2 actions put on 0, 1 and 2; on
// failure neither descriptor is touched and errno holds the cause.
bool make_pipe(descriptor& read_end, descriptor& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return true;
}

// The whole input put into the pipe before the tool starts, so that no
// write can meet a reader that has gone (and no SIGPIPE reaches a caller
// of the library).
bool fill_pipe(int fd, std::string_view input, std::string& error) {
    // Input over 4096 bytes asks for a pipe of max_output bytes; the result is ignored, because a
    // pipe that stays too small makes a write below fail instead.
    if (input.size() > 4096) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(max_output));
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking, so a write that does not fit fails at once with EAGAIN rather than waiting for
    // a reader that has not been started yet.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    while (!input.empty()) {
        ssize_t n = ::write(fd, input.data(), input.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "the input does not fit in a pipe";
            return false;
        }
        input.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Monotonic, so a change of the wall clock cannot move the deadline: 5 s and 250000000 ns give
// 5250.
long long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// For "Failed: TPM\nmore" this gives "Failed: TPM"; a longer first line is cut to 300 characters.
std::string first_line(std::string_view text) {
    std::size_t end = text.find('\n');
    if (end != std::string_view::npos) text = text.substr(0, end);
    if (text.size() > 300) text = text.substr(0, 300);
    return std::string(text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What the tool's errors say, in the words systemd 252 uses.
seal_fact classify(std::string_view errors) {
    // Tested in this order and the first match wins: text holding both "Permission denied" and
    // "TPM" gives no_permission; text matching nothing, or empty, gives tool_failed.
    if (contains(errors, "Permission denied")) return seal_fact::no_permission;
    if (contains(errors, "does not match")) return seal_fact::wrong_name;
    if (contains(errors, "Unknown encryption format") || contains(errors, "corrupted")) return seal_fact::not_sealed;
    if (contains(errors, "TPM")) return seal_fact::no_tpm;
    if (contains(errors, "incorrect key") || contains(errors, "local credential key") ||
        contains(errors, "credential.secret"))
        return seal_fact::other_machine;
    return seal_fact::tool_failed;
}

// The fact stays not_started with a detail when pipes, input or spawn fail, and after a timeout,
// an overflow or a lost wait; output survives only with done.
seal_outcome run_tool(const std::vector<std::string>& words, std::string_view input) {
    seal_outcome result;
    result.fact = seal_fact::not_started;
    descriptor in_read, in_write, out_read, out_write, err_read, err_write;
    if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
        result.detail = std::string("no pipe: ") + std::strerror(errno);
        return result;
    }
    if (!fill_pipe(in_write.fd, input, result.detail)) return result;
    // Closing the parent's write end lets the tool reach end of input after the last byte.
    in_write.reset();

    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // Nothing of the caller's environment steers the tool.
    std::array<char*, 4> envp{const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), const_cast<char*>("LC_ALL=C"),
                              const_cast<char*>("SYSTEMD_COLORS=0"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        result.detail = "no memory";
        return result;
    }
    ::posix_spawnattr_init(&attributes);
    // The child starts with the default signal dispositions and an empty
    // mask, whatever the caller set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // On success posix_spawn returns 0 and sets pid; on failure it returns the error number
    // itself, read at the check below, and errno is not used.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // The parent drops its copies of the child's ends; while it held a write end, its own reads
    // would never see end of file.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    if (spawned != 0) {
        // ENOENT or ENOTDIR means the tool's path leads nowhere, reported as no_tool; any other
        // spawn error stays not_started.
        result.fact = spawned == ENOENT || spawned == ENOTDIR ? seal_fact::no_tool : seal_fact::not_started;
        result.detail = std::strerror(spawned);
        return result;
    }

    std::string errors;
    bool too_much = false, too_slow = false;
    std::array<char, 4096> chunk;
    long long deadline = now_ms() + time_limit_ms;
    while (out_read.fd >= 0 || err_read.fd >= 0) {
        // A pipe already at end of file carries fd -1 here, which poll ignores and the loop below
        // skips.
        std::array<pollfd, 2> fds{pollfd{out_read.fd, POLLIN, 0}, pollfd{err_read.fd, POLLIN, 0}};
        long long left = deadline - now_ms();
        if (left <= 0) {
            too_slow = true;
            break;
        }
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            // Zero is end of file; a read error other than EINTR closes that pipe the same way.
            if (n <= 0) {
                (i == 0 ? out_read : err_read).reset();
                continue;
            }
            std::string_view got(chunk.data(), static_cast<std::size_t>(n));
            if (i == 0) {
                // The chunk that would pass the bound is dropped whole: with 63000 bytes kept and
                // 4096 read, 67096 > 65536 sets too_much and the loop ends.
                if (result.output.size() + got.size() > max_output) too_much = true;
                else result.output.append(got);
            } else if (errors.size() < max_errors) {
                errors.append(got.substr(0, max_errors - errors.size()));
            }
        }
        if (too_much) break;
    }
    // The buffer held pieces of the tool's output, which may be the clear secret, so it is wiped
    // before it goes out of scope.
    wipe(chunk.data(), chunk.size());
    if (too_much || too_slow) ::kill(pid, SIGKILL);
    // Read ends are closed before waiting, so a tool still writing meets a closed pipe rather than
    // blocking forever.
    out_read.reset();
    err_read.reset();
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (too_much || too_slow || waited != pid) {
        result.output.clear();
        result.detail = too_much   ? "its output went past " + std::to_string(max_output) + " bytes"
                        : too_slow ? "it did not finish within " + std::to_string(time_limit_ms / 1000) + " s"
                                   : std::string("its end was not seen: ") + std::strerror(errno);
        return result;
    }
    // Only exit status 0 counts as done, with output holding the tool's whole standard output.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.fact = seal_fact::done;
        return result;
    }
    result.output.clear();
    result.fact = classify(errors);
    // The detail reads, for example, "exit status 1" followed by ": " and the first error line
    // when there is one.
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    std::string said = first_line(errors);
    result.detail = said.empty() ? how : how + ": " + said;
    return result;
}

}  // namespace

std::string_view seal_tool() { return PWCODE_SEAL_TOOL; }

seal_outcome seal_secret(std::string_view clear, std::string_view name, seal_key with) {
    // Any seal_key other than tpm2 or host asks the tool for "auto".
    const char* key = with == seal_key::tpm2 ? "tpm2" : with == seal_key::host ? "host" : "auto";
    // The name travels as one argument, since no shell splits it; the clear text goes only through
    // the input pipe.
    return run_tool(
        {PWCODE_SEAL_TOOL, "encrypt", "--name=" + std::string(name), std::string("--with-key=") + key, "-", "-"},
        clear);
}

// No key choice is passed when decrypting; failures are sorted by classify, so a name mismatch
// reported by the tool gives wrong_name.
seal_outcome unseal_secret(std::string_view sealed, std::string_view name) {
    return run_tool({PWCODE_SEAL_TOOL, "decrypt", "--name=" + std::string(name), "-", "-"}, sealed);
}
