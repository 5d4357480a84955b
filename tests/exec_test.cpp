// SPDX-License-Identifier: MIT
// pwcode exec through the program: what PROGRAM gets, what is refused
// before it starts, statuses, signals, and the private copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "program_under_test.h"
#include "pty_runner.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

const char* const key = "K3y-7ch";
const std::string password = "s3cret horse!";

struct Exec : ::testing::Test {
    scratch_dir dir{scratch_dir::reachable_by_all};
    std::string digits = oracle_encode(password, key);

    program_result pwcode(const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env = {}, int uid = -1) const {
        program_run run;
        run.program = program_under_test();
        run.args = args;
        run.env = {{"PWCODE_KEY", key}};
        run.env.insert(run.env.end(), env.begin(), env.end());
        run.cwd = dir.path.string();
        run.uid = uid;
        return run_program(run);
    }

    // A configuration file: two digit texts (one with a CR LF after it), a
    // number of their shape that no key made (a group above 65535), and
    // the text it must become.
    std::string config(const std::string& second) const {
        return "# shop\r\ndb.password=" + oracle_encode(password, key) + "\r\nmail.password=\"" +
               oracle_encode(second, key) + "\"\naccount=12345678901234567890\n";
    }
    static std::string decoded(const std::string& second) {
        return "# shop\r\ndb.password=" + password + "\r\nmail.password=\"" + second +
               "\"\naccount=12345678901234567890\n";
    }
};

// pwcode exec started on its own, for a test that signals it while it
// runs; its standard error to err when given; as user uid when given
// (root only), started from a descriptor opened as root, since the build
// tree may be where that user cannot go.
pid_t start(const std::vector<std::string>& args, const std::string& cwd, const std::string& err = "", int uid = -1) {
    std::string exe = program_under_test();
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!err.empty()) ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        if (::chdir(cwd.c_str()) != 0) std::_Exit(126);
        ::unsetenv("PWCODE_KEY_FILE");
        ::unsetenv("NOTIFY_SOCKET");
        ::setenv("PWCODE_KEY", key, 1);
        std::vector<char*> argv{exe.data()};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (uid >= 0) {
            int program = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
            auto id = static_cast<uid_t>(uid);
            if (program < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
                ::setresuid(id, id, id) != 0)
                std::_Exit(126);
            ::fexecve(program, argv.data(), environ);
            std::_Exit(127);
        }
        ::execv(exe.c_str(), argv.data());
        std::_Exit(127);
    }
    return pid;
}

// The status as a shell gives it; a run still going after the bound is
// killed and fails the test.
int finish(pid_t pid, std::chrono::seconds bound = 20s) {
    int status = wait_bounded(pid, bound);
    if (status < 0) ADD_FAILURE() << "pwcode exec did not end in time";
    return status;
}

// Whether a process that is not the test's child has ended (or is a
// zombie), waiting for it up to bound.
bool ended(pid_t pid, std::chrono::seconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::string stat = scratch_dir::read("/proc/" + std::to_string(pid) + "/stat");
        std::size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// The content of a file PROGRAM writes when it is ready, as soon as it is
// there (it is renamed into place whole).
std::string await(const std::string& path, std::chrono::seconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return scratch_dir::read(path);
}

TEST_F(Exec, EachRouteGivesTheProgramItsPassword) {
    scratch_dir::write(dir / "pw.digits", digits + "\n");
    program_result r = pwcode({"exec", "--env", "PW=pw.digits", "--", "sh", "-c", "printf '%s' \"$PW\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, password);

    r = pwcode({"exec", "--decode-env", "PW", "--", "sh", "-c", "printf '%s' \"$PW\""}, {{"PW", " " + digits + "\n"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, password);

    scratch_dir::write(dir / "app.properties", config("mail pass"));
    r = pwcode(
        {"exec", "--file", "CFG=app.properties", "--", "sh", "-c", "cat \"$1\"; [ \"$1\" = \"$CFG\" ]", "sh", "{CFG}"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, decoded("mail pass"));
    EXPECT_EQ(r.err, "");
    // The file itself is left as it was.
    EXPECT_EQ(scratch_dir::read(dir / "app.properties"), config("mail pass"));
}

TEST_F(Exec, TheKeyIsNotPassedOn) {
    scratch_dir::write(dir / "pw.digits", digits);
    program_result r =
        pwcode({"exec", "--env", "PW=pw.digits", "--", "sh", "-c", "printf '%s' \"${PWCODE_KEY-unset}\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unset");
}

TEST_F(Exec, ArgumentsAreFilledInOnlyForFileNames) {
    scratch_dir::write(dir / "app.properties", config("x"));
    scratch_dir::write(dir / "pw.digits", digits);
    program_result r =
        pwcode({"exec", "--file", "CFG=app.properties", "--env", "PW=pw.digits", "--", "sh", "-c",
                "printf '%s|%s|%s|%s' \"$CFG\" \"$1\" \"$2\" \"$3\"", "sh", "--config={CFG}{CFG}", "{PW}{CFG", "{}"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string path = r.out.substr(0, r.out.find('|'));
    EXPECT_EQ(path.rfind("/proc/", 0), 0u) << r.out;
    EXPECT_EQ(r.out, path + "|--config=" + path + path + "|{PW}{CFG|{}");
}

// Any refusal: the documented status, a message, and PROGRAM never runs.
TEST_F(Exec, RefusalsStartNothing) {
    scratch_dir::write(dir / "pw.digits", digits);
    scratch_dir::write(dir / "empty.digits", "\n");
    scratch_dir::write(dir / "short.digits", digits.substr(0, 19));
    scratch_dir::write(dir / "plain.conf", "user=app\nport=5432\n");
    // The text broken by a line break after its first block, and off a
    // block's end by a blank; a password in clear where a text belongs.
    scratch_dir::write(dir / "split.conf",
                       "127.0.0.1:5432:shop:shop:" + digits.substr(0, 20) + "\n" + digits.substr(20) + "\n");
    scratch_dir::write(dir / "broken.conf", "password = " + digits.substr(0, 37) + " " + digits.substr(37) + "\n");
    // Beside a text that decodes, one broken off a block's end.
    scratch_dir::write(dir / "mixed.conf",
                       "user = " + digits + "\npass = " + digits.substr(0, 17) + "\n  " + digits.substr(17) + "\n");
    scratch_dir::write(dir / "clear.txt", "hunter2\n");
    scratch_dir::write(dir / "split.digits", digits.substr(0, 20) + "\n" + digits.substr(20) + "\n");
    scratch_dir::write(dir / "timestamp.conf", config("x") + "last.run=20261214224215123456\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "sub");
    struct refusal {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {"wrong key",
         {"--env", "PW=pw.digits"},
         {{"PWCODE_KEY", "0ther-k"}},
         1,
         "does not decode under the key from PWCODE_KEY"},
        {"damaged text", {"--env", "PW=short.digits"}, {}, 1, "19 digits"},
        {"empty text", {"--env", "PW=empty.digits"}, {}, 1, "--allow-empty"},
        {"empty variable", {"--decode-env", "PW"}, {{"PW", ""}}, 1, "--allow-empty"},
        {"unset variable", {"--decode-env", "UNSET_HERE"}, {}, 1, "is not set"},
        {"wrong key in a variable",
         {"--decode-env", "PW"},
         {{"PW", digits}, {"PWCODE_KEY", "0ther-k"}},
         1,
         "does not decode"},
        {"missing file", {"--env", "PW=missing"}, {}, 4, "No such file"},
        {"directory", {"--file", "C=sub"}, {}, 4, "Is a directory"},
        {"FIFO", {"--env", "PW=fifo"}, {}, 4, "is not a regular file"},
        {"no digit text", {"--file", "C=plain.conf"}, {}, 1, "holds no digit text"},
        {"file under another key", {"--file", "C=timestamp.conf"}, {{"PWCODE_KEY", "0ther-k"}}, 1, "wrong key?"},
        {"strict", {"--strict", "--file", "C=timestamp.conf"}, {}, 1, "(--strict)"},
        {"possible split, strict", {"--strict", "--file", "C=split.conf"}, {}, 1, "split.conf:1:26: a possible split"},
        {"text broken off a block",
         {"--file", "C=broken.conf"},
         {},
         1,
         "1:12 and 1:50 make one digit text when joined"},
        {"text broken off a block, strict",
         {"--strict", "--file", "C=mixed.conf"},
         {},
         1,
         "mixed.conf:2:8: a possible split: this digit text and the one at 3:3"},
        {"password in clear", {"--env", "PW=clear.txt"}, {}, 1, "encode it first"},
        {"split text in --env", {"--env", "PW=split.digits"}, {}, 1, "position 21; it is digits broken by white space"},
        {"bad name", {"--env", "1PW=pw.digits"}, {}, 2, "not a variable name"},
        {"name with a sign", {"--decode-env", "P-W"}, {}, 2, "not a variable name"},
        {"no file", {"--env", "PW"}, {}, 2, "NAME=FILE"},
        {"same name twice", {"--env", "PW=pw.digits", "--decode-env", "PW"}, {}, 2, "given once"},
        {"no route", {}, {}, 2, "at least one"},
        {"no key", {"--env", "PW=pw.digits"}, {{"PWCODE_KEY_FILE", "/nonexistent/key"}}, 3, "PWCODE_KEY"},
        {"output option", {"-o", "out", "--env", "PW=pw.digits"}, {}, 2, "not an option"},
    };
    for (const refusal& c : cases) {
        std::vector<std::string> args{"exec"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* a : {"--", "sh", "-c", "echo ran > ran"}) args.emplace_back(a);
        auto env = c.env;
        if (std::string(c.name) == "no key") env.insert(env.begin(), {"PWCODE_KEY", ""});
        program_result r = pwcode(args, env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << c.name;
        EXPECT_EQ(r.err.find(password), std::string::npos) << c.name;
        EXPECT_EQ(r.err.find(digits), std::string::npos) << c.name;
        std::filesystem::remove(dir / "ran");
    }
}

TEST_F(Exec, AnEmptyPasswordPassesWithAllowEmpty) {
    scratch_dir::write(dir / "empty.digits", "");
    program_result r = pwcode(
        {"exec", "--allow-empty", "--env", "PW=empty.digits", "--", "sh", "-c", "printf '[%s]' \"${PW-unset}\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]");
}

// Two texts apart only by white space, the first without fill: one text
// split in two, perhaps. Named where it stands, and the program started
// (refused with --strict, above); texts one per line are not named.
TEST_F(Exec, APossibleSplitIsNamed) {
    scratch_dir::write(dir / "split.conf", "password = " + digits.substr(0, 20) + " " + digits.substr(20) + "\n");
    program_result r = pwcode({"exec", "--file", "C=split.conf", "--", "sh", "-c", "cat \"$C\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("split.conf:1:12: a possible split: this digit text and the one at 1:33"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(password.substr(0, 4)), std::string::npos) << r.err;
    // Off a block's end, at any column: named, the digits left as they are.
    for (std::size_t cut : {1, 17, 19, 21, 33}) {
        std::string text =
            "user = " + digits + "\npass = " + digits.substr(0, cut) + "\n\t" + digits.substr(cut) + "\n";
        scratch_dir::write(dir / "broken.conf", text);
        r = pwcode({"exec", "--file", "C=broken.conf", "--", "sh", "-c", "cat \"$C\""});
        EXPECT_EQ(r.status, 0) << cut << ": " << r.err;
        EXPECT_NE(r.err.find("broken.conf:2:8: a possible split: this digit text and the one at 3:2"),
                  std::string::npos)
            << cut << ": " << r.err;
        EXPECT_EQ(r.out, "user = " + password + text.substr(text.find('\n'))) << cut;
    }
    scratch_dir::write(dir / "lines.conf", digits.substr(0, 20) + "\n" + digits.substr(20) + "\n");
    r = pwcode({"exec", "--strict", "--file", "C=lines.conf", "--", "sh", "-c", "cat \"$C\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, password.substr(0, 4) + "\n" + password.substr(4) + "\n");
}

// A text that two keys of the ring decode, to different passwords (the
// key and 0ld.k3d, found by a search): named and left as it is, never
// given as either password; with --strict nothing starts.
TEST_F(Exec, AnAmbiguousTextIsLeftAndNamed) {
    const std::string ambiguous = "53575500916469738893";
    scratch_dir::write_key(dir / "ring", std::string(key) + "\n0ld.k3d\n");
    scratch_dir::write(dir / "app.conf", "pw=" + ambiguous + "\nother=" + digits + "\n");
    program_result r = pwcode({"exec", "-k", "ring", "--file", "C=app.conf", "--", "sh", "-c", "cat \"$C\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pw=" + ambiguous + "\nother=" + password + "\n");
    EXPECT_NE(r.err.find("app.conf:1:4: the digit text is ambiguous: keys 1 and 2"), std::string::npos) << r.err;
    r = pwcode({"exec", "--strict", "-k", "ring", "--file", "C=app.conf", "--", "sh", "-c", "echo ran > ran"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("(--strict)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    scratch_dir::write(dir / "pw.digits", ambiguous + "\n");
    r = pwcode({"exec", "-k", "ring", "--env", "PW=pw.digits", "--", "sh", "-c", "echo ran > ran"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// A run of a digit text's shape that the key does not decode is named and
// left as it is, unless --strict.
TEST_F(Exec, AnUndecodableRunIsLeftAndNamed) {
    scratch_dir::write(dir / "app.conf", config("x") + "last.run=20261214224215123456\n");
    program_result r = pwcode({"exec", "--file", "C=app.conf", "--", "sh", "-c", "cat \"$C\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, decoded("x") + "last.run=20261214224215123456\n");
    EXPECT_NE(r.err.find("app.conf:5:10: a digit run that the key from PWCODE_KEY does not decode"), std::string::npos)
        << r.err;
}

TEST_F(Exec, StatusesOfTheProgram) {
    scratch_dir::write(dir / "pw.digits", digits);
    scratch_dir::write(dir / "app.conf", config("x"));
    scratch_dir::write(dir / "not-executable", "#!/bin/sh\n");
    struct outcome {
        const char* name;
        std::vector<std::string> program;
        int status;
    };
    const std::vector<outcome> cases = {
        {"exit 7", {"sh", "-c", "exit 7"}, 7},
        {"killed", {"sh", "-c", "kill -KILL $$"}, 137},
        {"not found", {"no-such-program-here"}, 127},
        {"not executable", {"./not-executable"}, 126},
    };
    for (const char* route : {"--env", "--file"}) {
        for (const outcome& c : cases) {
            std::vector<std::string> args{"exec", route, route == std::string("--env") ? "PW=pw.digits" : "C=app.conf",
                                          "--"};
            args.insert(args.end(), c.program.begin(), c.program.end());
            program_result r = pwcode(args);
            EXPECT_EQ(r.status, c.status) << route << " " << c.name << ": " << r.err;
            if (c.status == 126 || c.status == 127) {
                EXPECT_NE(r.err.find("pwcode: cannot run "), std::string::npos) << r.err;
            }
        }
    }
}

// Without --file, PROGRAM takes pwcode's place: same process, nothing of
// pwcode left, and the password in no command line.
TEST_F(Exec, WithoutFilesPwcodeBecomesTheProgram) {
    scratch_dir::write(dir / "pw.digits", digits);
    pid_t pid = start({"exec", "--env", "PW=pw.digits", "--", "sh", "-c",
                       "cat /proc/$$/cmdline > cmdline; echo $$ > pid.tmp; mv pid.tmp pid"},
                      dir.path.string());
    std::string seen = await(dir / "pid");
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(seen, std::to_string(pid) + "\n");
    std::string cmdline = scratch_dir::read(dir / "cmdline");
    EXPECT_EQ(cmdline.rfind(std::string("sh\0-c\0", 6), 0), 0u);
    EXPECT_EQ(cmdline.find(password), std::string::npos);
}

// The private copy: mode 0400, in memory, the password in no command
// line nor the key in pwcode's environment, and gone with pwcode, even
// when pwcode is killed outright: the program is stopped with it, and a
// process that still holds the path finds nothing there.
TEST_F(Exec, ThePrivateCopy) {
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::string script =
        "stat -L -c %a \"$C\" > mode; stat -f -L -c %t \"$C\" > fs; cat /proc/$$/cmdline /proc/$PPID/cmdline > "
        "cmdlines; cat /proc/$PPID/environ > environ; "
        "(trap '' TERM; i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; "
        "cat \"$C\" > after.tmp 2>/dev/null; echo \"status $?\" >> after.tmp; mv after.tmp after) & "
        "echo \"$C\" > ready.tmp; echo $$ >> ready.tmp; mv ready.tmp "
        "ready; while :; do sleep 1 & wait $!; "
        "done";
    pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string());
    std::string ready = await(dir / "ready");
    std::size_t line = ready.find('\n');
    ASSERT_NE(line, std::string::npos) << "the program did not start";
    std::string path = ready.substr(0, line);
    pid_t program = std::stoi(ready.substr(line + 1));
    // Named through a descriptor the program holds, not through a number
    // that another process may have.
    EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
    EXPECT_EQ(scratch_dir::read(dir / "mode"), "400\n");
    EXPECT_EQ(scratch_dir::read(dir / "fs"), "1021994\n");  // tmpfs: memory only
    EXPECT_EQ(scratch_dir::read(dir / "cmdlines").find(password), std::string::npos);
    // pwcode may be read by its user now, for the copy's sake: the key
    // it was given in its environment is gone from there.
    std::string environ = scratch_dir::read(dir / "environ");
    EXPECT_NE(environ.find("PWCODE_KEY="), std::string::npos);
    EXPECT_EQ(environ.find(key), std::string::npos);
    const std::string seen_by_program = "/proc/" + std::to_string(program) + path.substr(std::strlen("/proc/self"));
    EXPECT_EQ(scratch_dir::read(seen_by_program), decoded("x"));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid), 137);
    // The program is asked to stop when pwcode is gone.
    EXPECT_TRUE(ended(program)) << "the program still runs without pwcode";
    scratch_dir::write(dir / "go", "");
    EXPECT_EQ(await(dir / "after"), "status 1\n");
    ::kill(program, SIGKILL);
}

TEST_F(Exec, TermReachesTheProgramAndItsStatusComesBack) {
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::string script =
        "trap 'echo TERM > mark; kill $! 2>/dev/null; trap - TERM; kill -TERM $$' TERM; echo \"$C\" > ready.tmp; "
        "mv ready.tmp ready; while :; do sleep 1 & wait $!; done";
    pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string());
    std::string ready = await(dir / "ready");
    ASSERT_FALSE(ready.empty()) << "the program did not start";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), 143);
    EXPECT_EQ(scratch_dir::read(dir / "mark"), "TERM\n");
    EXPECT_FALSE(std::filesystem::exists(ready.substr(0, ready.size() - 1)));
}

TEST_F(Exec, EachForwardedSignalReachesTheProgram) {
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::vector<std::pair<int, const char*>> signals = {{SIGTERM, "TERM"},  {SIGINT, "INT"},   {SIGHUP, "HUP"},
                                                              {SIGQUIT, "QUIT"},  {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
                                                              {SIGWINCH, "WINCH"}};
    for (const auto& [number, name] : signals) {
        std::filesystem::remove(dir / "ready");
        std::filesystem::remove(dir / "mark");
        std::string trap = std::string("trap 'echo ") + name + " > mark; kill $! 2>/dev/null; exit 5' " + name;
        pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c",
                           trap + "; echo ready > ready.tmp; mv ready.tmp ready; while :; do sleep 1 & wait $!; done"},
                          dir.path.string());
        EXPECT_EQ(await(dir / "ready"), "ready\n") << name;
        ::kill(pid, number);
        EXPECT_EQ(finish(pid), 5) << name;
        EXPECT_EQ(scratch_dir::read(dir / "mark"), std::string(name) + "\n");
    }
}

// pwcode marks itself as not to be dumped, which closes /proc/PID/fd to
// all but root: the copy must still open for a program of another user.
TEST_F(Exec, TheCopyOpensForAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user (the suite's own user is covered)";
    scratch_dir::write(dir / "app.conf", config("x"));
    program_result r = pwcode({"exec", "--file", "C=app.conf", "--", "cat", "{C}"}, {}, 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, decoded("x"));
}

// Whether unshare may make the namespaces of args here (not in every
// container).
bool unshare_works(const std::vector<std::string>& args) {
    program_run run;
    run.program = "/usr/bin/unshare";
    run.args = args;
    return run_program(run).status == 0;
}

// In a PID namespace that shares the outer /proc, pwcode's number there is
// another process's: the program must still read pwcode's own copy.
TEST_F(Exec, ACopyInAPidNamespaceWithoutItsOwnProc) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
    if (!unshare_works({"--pid", "--fork", "true"})) GTEST_SKIP() << "no PID namespace here";
    scratch_dir::write(dir / "app.conf", config("x"));
    program_run run;
    run.program = "/usr/bin/unshare";
    run.args = {"--pid", "--fork", program_under_test(), "exec", "--file", "C=app.conf", "--", "cat", "{C}"};
    run.env = {{"PWCODE_KEY", key}};
    run.cwd = dir.path.string();
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, decoded("x"));
}

// Where the copies cannot be named through pwcode's own /proc, nothing is
// started.
TEST_F(Exec, NoProgramWithoutAPathToItsCopy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reads its settings and checks for leaks through the /proc hidden here";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    if (!unshare_works({"--mount", "true"})) GTEST_SKIP() << "no mount namespace here";
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mount -t tmpfs none /proc", "(is /proc mounted?)"},
        {"mount -t tmpfs none /proc && mkdir -p /proc/self/fd", "is not on the proc file system"},
    };
    for (const auto& [proc, message] : cases) {
        program_run run;
        run.program = "/usr/bin/unshare";
        run.args = {"--mount", "sh", "-c", proc + " && exec \"$0\" exec --file C=app.conf -- sh -c 'echo ran > ran'",
                    program_under_test()};
        run.env = {{"PWCODE_KEY", key}};
        run.cwd = dir.path.string();
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << proc << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    }
}

// The waiting parent dumps no core, whatever limit it was started with;
// the program gets that limit back.
TEST_F(Exec, TheWaitingParentDumpsNoCore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer sets the core limit and handles SEGV itself";
#endif
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    if (limit.rlim_max == 0) GTEST_SKIP() << "core dumps are off for good here";
    scratch_dir::write(dir / "app.conf", config("x"));
    // pwcode started with core dumps allowed, as under ulimit -c unlimited.
    struct raised_limit {
        struct rlimit before {};
        explicit raised_limit(const struct rlimit& l) : before(l) {
            struct rlimit all = l;
            all.rlim_cur = l.rlim_max;
            ::setrlimit(RLIMIT_CORE, &all);
        }
        raised_limit(const raised_limit&) = delete;
        raised_limit& operator=(const raised_limit&) = delete;
        ~raised_limit() { ::setrlimit(RLIMIT_CORE, &before); }
    } raised(limit);
    const std::string script =
        "grep 'Max core' /proc/$PPID/limits > parent; grep 'Max core' /proc/$$/limits > program; echo $$ > "
        "ready.tmp; mv ready.tmp ready; while :; do sleep 1 & wait $!; done";
    pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string());
    std::string ready = await(dir / "ready");
    ASSERT_FALSE(ready.empty()) << "the program did not start";
    pid_t program = std::stoi(ready);
    // The soft limit: the fifth word of "Max core file size SOFT HARD bytes".
    auto soft = [](const std::string& line) {
        std::istringstream words(line);
        std::string w;
        for (int i = 0; i < 5; ++i) words >> w;
        return w;
    };
    EXPECT_EQ(soft(scratch_dir::read(dir / "parent")), "0");
    std::string expected = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    EXPECT_EQ(soft(scratch_dir::read(dir / "program")), expected);
    ::kill(pid, SIGSEGV);
    int status = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    if (scratch_dir::read("/proc/sys/kernel/core_pattern").starts_with("|")) {
        // A helper is handed every dump and judges the limit itself.
    } else {
        EXPECT_FALSE(WCOREDUMP(status)) << "pwcode dumped core";
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos) << e.path();
    EXPECT_TRUE(ended(program));
    ::kill(program, SIGKILL);
}

// The raw wait status of a child, waited for up to a bound; -1 when it
// still runs then.
int raw_status(pid_t pid, std::chrono::seconds bound = 20s) {
    int status = 0;
    auto end = std::chrono::steady_clock::now() + bound;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

// A program ended by a signal ends pwcode by the same signal (a service
// manager counts a TERM as a clean stop, 143 as a failure), and one that
// would dump core ends it without a dump.
TEST_F(Exec, PwcodeEndsByTheProgramsSignal) {
    scratch_dir::write(dir / "app.conf", config("x"));
    for (int sig : {SIGTERM, SIGINT, SIGKILL, SIGSEGV, SIGABRT}) {
        pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", "kill -" + std::to_string(sig) + " $$"},
                          dir.path.string());
        int status = raw_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << sig;
    }
}

// A signal the program sends pwcode is not sent back to it; one from
// elsewhere is passed on once.
TEST_F(Exec, TheProgramsOwnSignalIsNotSentBack) {
    scratch_dir::write(dir / "app.conf", config("x"));
    // The test's WINCH comes after the program's TERM, and is numbered
    // after it: by the time the program has it, a TERM passed on would
    // have come too.
    const std::string script =
        "trap 'echo TERM >> marks' TERM; trap 'got=1' WINCH; kill -TERM $PPID; echo sent > sent.tmp; mv sent.tmp "
        "sent; i=0; while [ -z \"$got\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; echo done >> marks";
    pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string());
    ASSERT_EQ(await(dir / "sent"), "sent\n");
    ::kill(pid, SIGWINCH);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(scratch_dir::read(dir / "marks"), "done\n");
}

// A terminal sends Ctrl-C to its whole foreground group, PROGRAM as well
// as pwcode: pwcode passes on nothing a terminal sent, or PROGRAM would
// have it twice. Shown with a PROGRAM that has left the group (setsid),
// which then gets only what pwcode passes on.
TEST_F(Exec, WhatATerminalSendsIsNotPassedOn) {
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::string script = "c=0; trap 'c=$((c+1))' INT; echo ready; sleep 1; echo \"INT: $c.\"";
    pty_result r = run_on_pty({"exec", "--file", "C=" + (dir / "app.conf"), "--", "setsid", "sh", "-c", script},
                              {{"PWCODE_KEY", key}}, {{"ready", "\x03"}, {"INT: ", ""}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_NE(r.transcript.find("INT: 0."), std::string::npos) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
}

// HUP: the files are decoded again, as they are now, into the same paths;
// when they do not decode the program keeps its copies and gets no HUP.
TEST_F(Exec, HupDecodesTheFilesAgain) {
    scratch_dir::write(dir / "key", std::string(key) + "\n");
    std::filesystem::permissions(dir / "key", std::filesystem::perms::owner_read);
    scratch_dir::write(dir / "app.conf", config("before"));
    const std::string script =
        "trap 'cat \"$C\" > copy.tmp; echo \"$C\" >> copy.tmp; mv copy.tmp hup' HUP; "
        "trap 'cat \"$C\" > copy.tmp; mv copy.tmp winch' WINCH; echo ready > ready.tmp; mv ready.tmp ready; "
        "while :; do sleep 1 & wait $!; done";
    const std::string err = dir / "err";
    pid_t pid = start({"exec", "-k", "key", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string(), err);
    ASSERT_EQ(await(dir / "ready"), "ready\n");
    scratch_dir::write(dir / "app.conf", config("after"));
    ::kill(pid, SIGHUP);
    std::string seen = await(dir / "hup");
    EXPECT_EQ(seen.substr(0, seen.rfind('\n', seen.size() - 2) + 1), decoded("after"));
    EXPECT_EQ(seen.substr(seen.rfind('\n', seen.size() - 2) + 1).rfind("/proc/self/fd/", 0), 0u) << seen;
    std::filesystem::remove(dir / "hup");

    // A file that no longer decodes: nothing changes, no HUP.
    scratch_dir::write(dir / "app.conf", "user=app\n");
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGWINCH);
    EXPECT_EQ(await(dir / "winch"), decoded("after"));
    EXPECT_FALSE(std::filesystem::exists(dir / "hup"));
    ::kill(pid, SIGKILL);
    finish(pid);
    std::string messages = scratch_dir::read(err);
    EXPECT_NE(messages.find("holds no digit text"), std::string::npos) << messages;
    EXPECT_NE(messages.find("HUP: the program keeps its copies as they were and is not sent HUP"), std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("after"), std::string::npos) << messages;
}

// --env-file: each NAME=digit text line, comments and blank lines aside.
TEST_F(Exec, AnEnvironmentFile) {
    std::string second = oracle_encode("other one", key);
    scratch_dir::write(dir / "app.env", "# the shop\n\nDB=" + digits + "\r\n  MAIL = \n" + "\tMAIL=\"" + second +
                                            "\"  \nexport=" + digits + "\n");
    // "MAIL = " is no NAME=digit text line: refused, and nothing runs.
    program_result r = pwcode({"exec", "--env-file", "app.env", "--", "sh", "-c", "echo ran > ran"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("app.env:4: what comes before '=' is not a variable name"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));

    scratch_dir::write(dir / "app.env",
                       "# the shop\n\nDB=" + digits + "\r\n\tMAIL=\"" + second + "\"  \nexport=" + digits + "\n");
    r = pwcode({"exec", "--env-file", "app.env", "--", "sh", "-c", "printf '%s|%s|%s' \"$DB\" \"$MAIL\" \"$export\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, password + "|other one|" + password);
    EXPECT_EQ(r.err, "");

    struct refusal {
        const char* name;
        std::string content;
        std::vector<std::string> more;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {"a password in clear",
         "DB=" + digits + "\nMAIL=" + password + "\n",
         {},
         "app.env:2: the value is not a digit text"},
        {"a number in clear", "PIN=1234\n", {}, "app.env:1: the value is not a digit text"},
        {"a number of 19 digits", "PIN=1234567890123456789\n", {}, "app.env:1: the value is not a digit text"},
        {"a number of 20 digits, a group above 65535",
         "# x\nPIN=12345678901234599999\n",
         {},
         "app.env:2: the value is not a digit text"},
        {"no =", "# x\n" + password + "\n", {}, "app.env:2: not NAME=digit text"},
        {"no line", "# nothing\n\n", {}, "holds no NAME=digit text line"},
        {"twice in the file", "DB=" + digits + "\nDB=" + digits + "\n", {}, "app.env:2: names a variable that"},
        {"also an option", "DB=" + digits + "\n", {"--decode-env", "DB"}, "app.env:1: names a variable that"},
        {"empty", "DB=\n", {}, "--allow-empty"},
    };
    for (const refusal& c : cases) {
        scratch_dir::write(dir / "app.env", c.content);
        std::vector<std::string> args{"exec", "--env-file", "app.env"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        for (const char* a : {"--", "sh", "-c", "echo ran > ran"}) args.emplace_back(a);
        r = pwcode(args, {{"DB", digits}});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find(password), std::string::npos) << c.name;
        EXPECT_EQ(r.err.find("1234"), std::string::npos) << c.name;
        // Nothing past the line's number tells anything of a value: not
        // its length, nor where a group is too large.
        if (std::string_view(c.message).starts_with("app.env:")) {
            std::string said = r.err.substr(r.err.find(": ", r.err.find("app.env:")) + 2);
            EXPECT_EQ(said.find_first_of("0123456789"), std::string::npos) << c.name << ": " << r.err;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << c.name;
    }
}

// Root does not follow another user's link to a file that user may not
// read, on any route; a link of root's own is followed.
TEST_F(Exec, LinksOfOtherUsersAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
    std::filesystem::create_directory(dir / "service");
    std::filesystem::permissions(dir / "service", std::filesystem::perms::owner_all);
    scratch_dir::write(dir / "service/db.digits", digits + "\n");
    scratch_dir::write(dir / "service/app.env", "DB=" + digits + "\n");
    scratch_dir::write(dir / "service/app.conf", config("x"));
    std::filesystem::create_directory(dir / "user");
    ASSERT_EQ(::chown((dir / "user").c_str(), 61001, 61001), 0);
    std::filesystem::create_directory_symlink(dir.path / "service", dir / "user/dir");
    ASSERT_EQ(::lchown((dir / "user/dir").c_str(), 61001, 61001), 0);
    for (const char* name : {"db.digits", "app.env", "app.conf"}) {
        std::filesystem::create_symlink(dir.path / "service" / name, dir.path / "user" / name);
        ASSERT_EQ(::lchown((dir.path / "user" / name).c_str(), 61001, 61001), 0);
        std::filesystem::create_symlink(dir.path / "service" / name, dir.path / (std::string("root-") + name));
    }
    const std::vector<std::vector<std::string>> routes = {
        {"--env", "DB=user/db.digits"}, {"--env", "DB=user/dir/db.digits"}, {"--env-file", "user/app.env"},
        {"--file", "C=user/app.conf"},  {"--file", "C=user/dir/app.conf"},
    };
    for (const auto& options : routes) {
        std::vector<std::string> args{"exec"};
        args.insert(args.end(), options.begin(), options.end());
        for (const char* a : {"--", "sh", "-c", "echo ran > ran"}) args.emplace_back(a);
        program_result r = pwcode(args);
        EXPECT_EQ(r.status, 4) << options.back() << ": " << r.err;
        EXPECT_NE(r.err.find("belongs to another user (uid 61001), whose links pwcode does not follow"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << options.back();
    }
    program_result r = pwcode({"exec", "--env", "DB=root-db.digits", "--env-file", "root-app.env", "--file",
                               "C=root-app.conf", "--", "sh", "-c", "printf '%s|%s|' \"$DB\" \"$D\"; cat \"$C\""},
                              {});
    EXPECT_EQ(r.status, 1) << r.err;  // DB twice
    r = pwcode({"exec", "--env", "PW=root-db.digits", "--env-file", "root-app.env", "--file", "C=root-app.conf", "--",
                "sh", "-c", "printf '%s|%s|' \"$PW\" \"$DB\"; cat \"$C\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, password + "|" + password + "|" + decoded("x"));
}

// /dev/stdin leads through /proc to the file the shell opened: followed.
TEST_F(Exec, ADigitTextOnStandardInput) {
    program_run run;
    run.env = {{"PWCODE_KEY", key}};
    run.cwd = dir.path.string();
    scratch_dir::write(dir / "pw.digits", digits + "\n");
    run.args = {"-c", "exec \"$0\" exec --env PW=/dev/stdin -- sh -c 'printf %s \"$PW\"' < pw.digits",
                program_under_test()};
    run.program = "/bin/sh";
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, password);
}

// The children of a process, from /proc (empty when it has none).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::istringstream in(
        scratch_dir::read("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

// A field of /proc/PID/status ("Uid", "CapEff", "SigBlk"), as it stands.
std::string status_field(pid_t pid, const std::string& name) {
    std::istringstream in(scratch_dir::read("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":\t", 0) == 0) return line.substr(name.size() + 2);
    return {};
}

// The process that runs file (its name as the kernel shows it) among the
// children of pwcode, once there is one; 0 if none came within bound.
pid_t program_of(pid_t pwcode, const std::string& comm, std::chrono::seconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        for (pid_t child : children_of(pwcode))
            if (scratch_dir::read("/proc/" + std::to_string(child) + "/comm") == comm + "\n") return child;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// A program whose exec raises its privileges (a file capability, set-user-
// ID) has its parent-death signal dropped by the kernel: pwcode killed, it
// must still be sent TERM, as any program is.
TEST_F(Exec, AProgramOutlivesNoKilledPwcodeWhateverItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a privileged program and run pwcode as another user";
    scratch_dir::write(dir / "app.conf", config("x"));
    struct privileged {
        const char* name;
        std::string make;       // a shell command, in the scratch directory
        const char* field;      // of /proc/PID/status, showing the privilege...
        std::string unchanged;  // ...when it differs from this
    };
    const std::vector<privileged> cases = {
        {"capsleep", "cp /bin/sleep capsleep && setcap cap_net_bind_service+ep capsleep", "CapPrm", "0000000000000000"},
        {"uidsleep", "cp /bin/sleep uidsleep && chown 61001:61001 uidsleep && chmod 4755 uidsleep", "Uid",
         "65534\t65534\t65534\t65534"},
    };
    for (const privileged& c : cases) {
        std::string made = "cd '" + dir.path.string() + "' && " + c.make + " 2>/dev/null";
        if (std::system(made.c_str()) != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here (" << c.make << ")\n";
            continue;
        }
        pid_t pid = start({"exec", "--file", "C=app.conf", "--", "./" + std::string(c.name), "1000"}, dir.path.string(),
                          "", 65534);
        pid_t program = program_of(pid, c.name);
        ASSERT_NE(program, 0) << c.name << " did not start";
        std::string privilege = status_field(program, c.field);
        if (privilege == c.unchanged) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the scratch directory's file system takes no privilege\n";
            ::kill(pid, SIGKILL);
            finish(pid);
            ::kill(program, SIGKILL);
            continue;
        }
        ::kill(pid, SIGKILL);
        EXPECT_EQ(finish(pid), 137) << c.name;
        EXPECT_TRUE(ended(program)) << c.name << " (" << c.field << " " << privilege << ") outlives pwcode";
        ::kill(program, SIGKILL);
    }
}

// Whether pwcode holds HUP now (it is decoding): its blocked signals.
bool holds_hup(pid_t pid) {
    std::string blocked = status_field(pid, "SigBlk");
    return !blocked.empty() && (std::stoull(blocked, nullptr, 16) & (1ULL << (SIGHUP - 1))) != 0;
}

// A HUP while pwcode decodes, before the program has started, neither ends
// pwcode nor is lost: the program starts with what the files hold after
// it. Caught by stopping pwcode while it holds HUP and has no child yet
// (the texts are many, so that decoding them takes a while).
TEST_F(Exec, AHupBeforeTheProgramStartsIsHeld) {
    std::string many, env_lines;
    for (int i = 0; i < 20000; ++i) {
        many += "p" + std::to_string(i) + "=" + digits + "\n";
        env_lines += "V" + std::to_string(i) + "=" + digits + "\n";
    }
    struct route {
        const char* name;
        std::vector<std::string> args;
        std::string file, before, after;  // the file before and after the HUP
        std::string shown;                // what the program shows of the latter
    };
    const std::string show_file = "head -n 1 \"$C\" > seen.tmp; mv seen.tmp seen";
    const std::string show_env = "printf %s \"$V0\" > seen.tmp; mv seen.tmp seen";
    const std::vector<route> routes = {
        {"--file",
         {"--file", "C=app.conf", "--", "sh", "-c", show_file},
         "app.conf",
         "first=" + digits + "\n" + many,
         "first=" + oracle_encode("after the HUP", key) + "\n" + many,
         "first=after the HUP\n"},
        {"--env-file",
         {"--env-file", "app.env", "--", "sh", "-c", show_env},
         "app.env",
         env_lines,
         "V0=" + oracle_encode("after the HUP", key) + "\n" + env_lines.substr(env_lines.find('\n') + 1),
         "after the HUP"},
    };
    for (const route& r : routes) {
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            std::filesystem::remove(dir / "seen");
            scratch_dir::write(dir / r.file, r.before);
            std::vector<std::string> args{"exec"};
            args.insert(args.end(), r.args.begin(), r.args.end());
            pid_t pid = start(args, dir.path.string(), dir / "err");
            auto end = std::chrono::steady_clock::now() + 10s;
            while (!holds_hup(pid) && std::chrono::steady_clock::now() < end) {
            }
            ::kill(pid, SIGSTOP);
            bool stopped = false;
            for (int i = 0; i < 1000 && !stopped; ++i) {
                stopped = scratch_dir::read("/proc/" + std::to_string(pid) + "/stat").find(") T ") != std::string::npos;
                if (!stopped) std::this_thread::sleep_for(1ms);
            }
            caught = stopped && holds_hup(pid) && children_of(pid).empty();
            if (caught) {
                scratch_dir::write(dir / r.file, r.after);
                ::kill(pid, SIGHUP);
            }
            ::kill(pid, SIGCONT);
            EXPECT_EQ(finish(pid), 0) << r.name << ": " << scratch_dir::read(dir / "err");
            if (caught) {
                EXPECT_EQ(await(dir / "seen"), r.shown) << r.name;
            }
        }
        if (!caught) std::cout << "[ SKIPPED  ] " << r.name << ": pwcode was never caught decoding\n";
    }
}

// exec --reload PID: the running pwcode decodes its files again and
// answers; the status says how it went, and a failed reload sends the
// program no HUP.
TEST_F(Exec, AReloadIsAnswered) {
    scratch_dir::write(dir / "key", std::string(key) + "\n");
    std::filesystem::permissions(dir / "key", std::filesystem::perms::owner_read);
    scratch_dir::write(dir / "app.conf", config("before"));
    const std::string script =
        "trap 'cat \"$C\" > copy.tmp; mv copy.tmp hup' HUP; echo ready > ready.tmp; mv ready.tmp ready; "
        "while :; do sleep 1 & wait $!; done";
    pid_t pid =
        start({"exec", "-k", "key", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string(), dir / "err");
    ASSERT_EQ(await(dir / "ready"), "ready\n");
    const std::string target = std::to_string(pid);

    scratch_dir::write(dir / "app.conf", config("after"));
    program_result r = pwcode({"exec", "--reload", target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(await(dir / "hup"), decoded("after"));
    std::filesystem::remove(dir / "hup");

    scratch_dir::write(dir / "app.conf", "user=app\n");
    r = pwcode({"exec", "--reload", target});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("did not reload"), std::string::npos) << r.err;
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(dir / "hup"));

    scratch_dir::write(dir / "app.conf", config("again"));
    r = pwcode({"exec", "--reload", target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(await(dir / "hup"), decoded("again"));
    ::kill(pid, SIGKILL);
    finish(pid);

    // No process, or one that ends on HUP without an answer.
    r = pwcode({"exec", "--reload", target});
    EXPECT_EQ(r.status, 4) << r.err;
    pid_t sleeper = ::fork();
    if (sleeper == 0) {
        default_signals();
        ::execlp("sleep", "sleep", "100", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    r = pwcode({"exec", "--reload", std::to_string(sleeper)});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("ended before it answered"), std::string::npos) << r.err;
    ::kill(sleeper, SIGKILL);
    finish(sleeper);
}

TEST_F(Exec, ReloadUsageErrors) {
    const std::vector<std::vector<std::string>> refused = {
        {"exec", "--reload", "0"},
        {"exec", "--reload", "x12"},
        {"exec", "--reload", "-3"},
        {"exec", "--reload", "99999999999"},
        {"exec", "--reload"},
        {"exec", "--reload", "12", "--", "true"},
        {"exec", "--reload", "12", "--file", "C=app.conf"},
    };
    for (const auto& args : refused) {
        program_result r = pwcode(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    }
}

// A service manager that waits for pwcode's word (NOTIFY_SOCKET) hears
// that the program has started, then how each reload went; the program
// does not get the socket, whose messages would not be its to send.
TEST_F(Exec, TheServiceManagerIsTold) {
    int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir / "notify";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait{20, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto next = [listener] {
        char buffer[512];
        ssize_t n = ::recv(listener, buffer, sizeof buffer, 0);
        return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
    };
    scratch_dir::write(dir / "key", std::string(key) + "\n");
    std::filesystem::permissions(dir / "key", std::filesystem::perms::owner_read);
    scratch_dir::write(dir / "app.conf", config("x"));
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    std::string exe = program_under_test();
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        if (::chdir(dir.path.c_str()) != 0) std::_Exit(126);
        ::dup2(::open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        ::execl(exe.c_str(), exe.c_str(), "exec", "-k", "key", "--file", "C=app.conf", "--", "sh", "-c",
                "trap : HUP; echo \"${NOTIFY_SOCKET-unset}\" > env.tmp; mv env.tmp env; "
                "while :; do sleep 1 & wait $!; done",
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(next().rfind("READY=1\nSTATUS=", 0), 0u);
    EXPECT_EQ(await(dir / "env"), "unset\n");
    ::kill(pid, SIGHUP);
    EXPECT_EQ(next().rfind("STATUS=Reloaded", 0), 0u);
    scratch_dir::write(dir / "app.conf", "nothing\n");
    ::kill(pid, SIGHUP);
    EXPECT_EQ(next().rfind("STATUS=The last reload failed", 0), 0u);
    ::kill(pid, SIGKILL);
    finish(pid);
    ::close(listener);
}

}  // namespace
