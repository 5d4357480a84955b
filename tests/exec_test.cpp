// pwcode exec through the program: what PROGRAM gets, what is refused
// before it starts, statuses, signals, and the private copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "program_under_test.h"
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

// pwcode exec started on its own, for a test that signals it while it runs.
pid_t start(const std::vector<std::string>& args, const std::string& cwd) {
    std::string exe = program_under_test();
    pid_t pid = ::fork();
    if (pid == 0) {
        default_signals();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(cwd.c_str()) != 0) std::_Exit(126);
        ::unsetenv("PWCODE_KEY_FILE");
        ::setenv("PWCODE_KEY", key, 1);
        std::vector<char*> argv{exe.data()};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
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
// when pwcode is killed outright.
TEST_F(Exec, ThePrivateCopy) {
    scratch_dir::write(dir / "app.conf", config("x"));
    const std::string script =
        "stat -L -c %a \"$C\" > mode; stat -f -L -c %t \"$C\" > fs; cat /proc/$$/cmdline /proc/$PPID/cmdline > "
        "cmdlines; cat /proc/$PPID/environ > environ; echo \"$C\" > ready.tmp; echo $$ >> ready.tmp; mv ready.tmp "
        "ready; while :; do sleep 1 & wait $!; "
        "done";
    pid_t pid = start({"exec", "--file", "C=app.conf", "--", "sh", "-c", script}, dir.path.string());
    std::string ready = await(dir / "ready");
    std::size_t line = ready.find('\n');
    ASSERT_NE(line, std::string::npos) << "the program did not start";
    std::string path = ready.substr(0, line);
    pid_t program = std::stoi(ready.substr(line + 1));
    EXPECT_EQ(path.rfind("/proc/" + std::to_string(pid) + "/fd/", 0), 0u) << path;
    EXPECT_EQ(scratch_dir::read(dir / "mode"), "400\n");
    EXPECT_EQ(scratch_dir::read(dir / "fs"), "1021994\n");  // tmpfs: memory only
    EXPECT_EQ(scratch_dir::read(dir / "cmdlines").find(password), std::string::npos);
    // pwcode may be read by its user now, for the copy's sake: the key
    // it was given in its environment is gone from there.
    std::string environ = scratch_dir::read(dir / "environ");
    EXPECT_NE(environ.find("PWCODE_KEY="), std::string::npos);
    EXPECT_EQ(environ.find(key), std::string::npos);
    EXPECT_EQ(scratch_dir::read(path), decoded("x"));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid), 137);
    EXPECT_FALSE(std::filesystem::exists(path));
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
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

}  // namespace
