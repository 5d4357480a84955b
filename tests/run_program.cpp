// SPDX-License-Identifier: MIT
#include "run_program.h"

#include "child_signals.h"
#include "program_under_test.h"
#include "sigpipe_blocked.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Starts the program in a child over three pipes, then feeds its input and drains both outputs in
// one poll loop until all are closed, and only then waits for it.
program_result run_program(const program_run& run) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the started program, so only the copies
    // made onto 0, 1 and 2 stay open and the parent sees end of file on them once the child exits.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    const char* exe = run.program.empty() ? program_under_test() : run.program.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Signals are reset before the one ignored signal is set, so the reset cannot undo it.
        default_signals();
        if (run.ignored_signal != 0) (void)::signal(run.ignored_signal, SIG_IGN);
        if (run.close_stdin) ::close(0);
        else ::dup2(in[0], 0);
        if (run.close_stdout) ::close(1);
        else if (!run.stdout_path.empty()) {
            int mode = run.stdout_append ? O_APPEND : O_TRUNC;
            int fd = ::open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | mode, 0600);
            ::dup2(fd, 1);
        } else ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::unsetenv("PWCODE_KEY");
        ::unsetenv("PWCODE_KEY_FILE");
        // The key variables are already cleared, so only the settings this run lists reach the
        // program.
        for (const auto& [name, value] : run.env) ::setenv(name.c_str(), value.c_str(), 1);
        // Status 126 marks a failed setup (directory or user) and 127 a failed exec.
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) std::_Exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe));
        for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (run.uid >= 0) {
            // The build tree may lie where the other user cannot go (under
            // root's 0700 home): the program is opened while still root and
            // started from that descriptor. It is the same file, so it finds
            // its installation key file where it would from the build tree.
            int program = ::open(exe, O_RDONLY | O_CLOEXEC);
            auto id = static_cast<uid_t>(run.uid);
            // Groups and group id go first: once the user id is dropped, the process can no longer
            // change them.
            if (program < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
                ::setresuid(id, id, id) != 0)
                std::_Exit(126);
            ::fexecve(program, argv.data(), environ);
        } else {
            ::execv(exe, argv.data());
        }
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Feed standard input and drain both outputs together, so that neither
    // side blocks on a full pipe.
    sigpipe_blocked quiet;
    program_result result;
    std::size_t fed = 0;
    // With no input the end is closed at once, so the program reads end of file.
    if (run.input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    int open_outputs = 2;
    char buffer[65536];
    // A closed end is set to -1, which poll skips, and the loop ends when both outputs and the
    // input are closed.
    while (open_outputs > 0 || in[1] >= 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        ::poll(fds, 3, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_outputs;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in[1], run.input.data() + fed, run.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            // A failed write, such as when the program exits without reading, stops feeding
            // instead of retrying.
            if (n < 0 || fed == run.input.size()) {
                ::close(in[1]);
                in[1] = -1;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
