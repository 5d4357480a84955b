// SPDX-License-Identifier: MIT
// The commands, run as a person or a script would run the built program:
// encode, decode, the filters, rekey, help and usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_signals.h"
#include "gcrypt_oracle.h"
#include "program_under_test.h"
#include "pty_runner.h"
#include "random.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

const std::string key = "K3y-7ch";
const std::string new_key = "N3w.k3y";

// Splits text at each terminator and drops the terminator. Text after the last terminator becomes
// a piece, but a final terminator adds no empty piece. Examples: "a\nb\n" gives {"a","b"},
// "a\n\nb" gives {"a","","b"}, and "" gives {}. So the piece count equals the record count whether
// or not the output ends with a terminator.
std::vector<std::string> split(const std::string& text, char terminator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == terminator) {
            // The text between the previous terminator and this one; it is empty when two
            // terminators are adjacent.
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // Only text left after the last terminator makes a piece, so "x\n" and "x" both give one
    // piece.
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

// Returns the permission bits of a file, for comparison with values such as 0600 or 0640. A
// failing stat is recorded as a test failure.
mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    return st.st_mode & 07777;
}

// Every test gets a fresh scratch_dir. pwcode() runs the program under test with the given
// arguments and standard input, and sets PWCODE_KEY from key_text, so most tests need no key setup
// of their own.
struct Modern : ::testing::Test {
    scratch_dir dir;
    program_result pwcode(std::vector<std::string> args, std::string input = "", const std::string& key_text = key) {
        program_run run;
        run.args = std::move(args);
        run.input = std::move(input);
        // An empty key_text adds no PWCODE_KEY entry. Tests pass "" this way when they need a run
        // without the variable: key files, help, and the status 3 refusals.
        if (!key_text.empty()) run.env.push_back({"PWCODE_KEY", key_text});
        return run_program(run);
    }
    // Everything a secret must never appear in.
    static void expect_not_shown(const program_result& r, const std::string& secret) {
        // Only standard error is searched here. Standard output is checked by each test, because
        // on success it carries the value itself.
        EXPECT_EQ(r.err.find(secret), std::string::npos) << "shown on standard error: " << r.err;
    }
};

// --- single values ---------------------------------------------------------

TEST_F(Modern, EncodeFromAPipeWithAndWithoutALineEnd) {
    // The expected digits come from oracle_encode under the same key, so the program is checked
    // against another encoder, not against its own decode.
    std::string digits = oracle_encode("hunter2", key.c_str());
    // All three inputs must give the same digits, because a single trailing LF or CR LF is removed
    // before encoding.
    for (std::string input : {"hunter2", "hunter2\n", "hunter2\r\n"}) {
        program_result r = pwcode({"encode"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        // The output is the digit text and one LF, whatever line end the input had.
        EXPECT_EQ(r.out, digits + "\n");
        EXPECT_EQ(r.err, "");
    }
    // Only one line end is removed; the rest belongs to the password.
    program_result r = pwcode({"encode"}, "hunter2\n\n");
    EXPECT_EQ(r.out, oracle_encode("hunter2\n", key.c_str()) + "\n");
    // A lone CR is not taken as a line end here: "hunter2\r" is encoded with its CR.
    r = pwcode({"encode"}, "hunter2\r");
    EXPECT_EQ(r.out, oracle_encode("hunter2\r", key.c_str()) + "\n");
}

// An empty password is almost always a mistake (Enter at the prompts, an
// unset variable): refused unless asked for. The legacy form keeps
// writing its empty file.
TEST_F(Modern, AnEmptyPasswordNeedsAllowEmpty) {
    // Each case gives the empty password in a different way: an empty pipe, a pipe holding only LF
    // or CR LF, an empty argument, and an empty pipe with -o.
    struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {{{"encode"}, ""},
                 {{"encode"}, "\n"},
                 {{"encode"}, "\r\n"},
                 {{"encode", ""}, ""},
                 {{"encode", "-o", dir / "out"}, ""}};
    // Each case runs twice: first it is refused with status 1, then it succeeds once --allow-empty
    // is appended. c.args is changed in place for the second run, which is why the loop variable
    // is not const.
    for (auto& c : cases) {
        program_result r = pwcode(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args.size();
        EXPECT_NE(r.err.find("the password is empty; give --allow-empty"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // This check runs after each refused run, including that of the -o case, so the refusal
        // must come before the output file is created.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        c.args.push_back("--allow-empty");
        r = pwcode(c.args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The empty password's digit text is empty: the output is only the LF that follows every digit
    // text.
    EXPECT_EQ(pwcode({"encode", "--allow-empty"}, "").out, "\n");
    // The -o case's second run wrote the empty digit text, with no line end, since -o output never
    // gets one.
    EXPECT_EQ(scratch_dir::read(dir / "out"), "");
    // The legacy v form takes the password and the output file as arguments, and accepts an empty
    // password without --allow-empty.
    EXPECT_EQ(pwcode({"v", "", dir / "legacy"}).status, 0);
    EXPECT_EQ(scratch_dir::read(dir / "legacy"), "");
    // decode, the same for an empty digit text; the legacy form writes the
    // empty password, as it always has.
    for (const char* input : {"", "\n", " \r\n"}) {
        program_result r = pwcode({"decode"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "pwcode: the digit text is empty; give --allow-empty to decode it to the empty password "
                  "all the same\n");
        EXPECT_EQ(r.out, "");
        r = pwcode({"decode", "--allow-empty"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "\n");
    }
    // An empty argument to decode is refused the same way as an empty pipe.
    EXPECT_EQ(pwcode({"decode", ""}).status, 1);
    // With -o the refusal comes before the file is opened, so no empty file is left.
    EXPECT_EQ(pwcode({"decode", "-o", dir / "empty"}, "").status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty"));
    // The legacy e form decodes an empty argument and writes an empty file.
    EXPECT_EQ(pwcode({"e", "", dir / "legacy"}).status, 0);
    EXPECT_EQ(scratch_dir::read(dir / "legacy"), "");
}

TEST_F(Modern, EncodeFromTheArgument) {
    // The argument form prints the same digits and LF as the pipe form.
    EXPECT_EQ(pwcode({"encode", "hunter2"}).out, oracle_encode("hunter2", key.c_str()) + "\n");
    // A value that begins with '-' goes after "--"; "-" alone is a value.
    EXPECT_EQ(pwcode({"encode", "--", "-x"}).out, oracle_encode("-x", key.c_str()) + "\n");
    EXPECT_EQ(pwcode({"encode", "--", "--help"}).out, oracle_encode("--help", key.c_str()) + "\n");
    // A lone "-" is a password here, not a name for standard input.
    EXPECT_EQ(pwcode({"encode", "-"}).out, oracle_encode("-", key.c_str()) + "\n");
}

TEST_F(Modern, DecodeFromAPipeAndTheArgument) {
    // The password holds a space and a byte above 0x7F, so both must pass through encode and
    // decode unchanged.
    std::string password = "correct horse \xE4";
    std::string digits = oracle_encode(password, key.c_str());
    // Decode trims surrounding spaces and one line end. The last input has two leading spaces and
    // a space before the LF.
    for (const std::string& input : {digits, digits + "\n", digits + "\r\n", "  " + digits + " \n"}) {
        program_result r = pwcode({"decode"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, password + "\n");
    }
    EXPECT_EQ(pwcode({"decode", digits}).out, password + "\n");
}

TEST_F(Modern, OutputFileIsWrittenLikeTheLegacyForm) {
    // With -o the digits go to the file with no line end and nothing goes to standard output. The
    // new file gets mode 0600.
    program_result r = pwcode({"encode", "-o", dir / "digits"}, "hunter2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scratch_dir::read(dir / "digits"), oracle_encode("hunter2", key.c_str()));
    EXPECT_EQ(mode_of(dir / "digits"), 0600u);

    // The same bytes as pwcode v writes.
    ASSERT_EQ(pwcode({"v", "hunter2", dir / "legacy"}).status, 0);
    EXPECT_EQ(scratch_dir::read(dir / "legacy"), scratch_dir::read(dir / "digits"));

    // An existing file keeps its mode (0640 here) when it is overwritten; only a new file gets
    // 0600.
    scratch_dir::write(dir / "password", "old content");
    ::chmod((dir / "password").c_str(), 0640);
    // The --output=PATH form and the attached -oPATH form are both accepted.
    r = pwcode({"decode", "--output=" + dir / "password"}, scratch_dir::read(dir / "digits"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "password"), "hunter2");
    EXPECT_EQ(mode_of(dir / "password"), 0640u);
    r = pwcode({"decode", "-o" + dir / "short"}, scratch_dir::read(dir / "digits"));
    EXPECT_EQ(scratch_dir::read(dir / "short"), "hunter2");
    // The four files are digits, legacy, password and short, so no temporary file is left in the
    // directory.
    EXPECT_EQ(dir.entries(), 4u);
}

// Returns a file's inode number. A write into the same file keeps the number; a new file renamed
// into its place would not.
ino_t inode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// A name of one of pwcode's own descriptors is written through that
// descriptor: appended to a log the shell opened with >>, not put in a new
// file in the log's place, which would lose its lines.
TEST_F(Modern, OutputNamingADescriptorIsWrittenThroughIt) {
    // Each descriptor name is tried with both the encode -o form and the legacy v form.
    const std::string digits = oracle_encode("hunter2", key.c_str());
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        for (bool legacy : {false, true}) {
            // The log is rewritten on each pass, so every run starts from the same two lines.
            scratch_dir::write(dir / "log", "line1\nline2\n");
            ino_t before = inode_of(dir / "log");
            program_run run;
            run.args = legacy ? std::vector<std::string>{"v", "hunter2", name}
                              : std::vector<std::string>{"encode", "-o", name, "hunter2"};
            run.env = {{"PWCODE_KEY", key}};
            // Standard output is the log opened for appending, as a shell's >> would open it.
            run.stdout_path = dir / "log";
            run.stdout_append = true;
            program_result r = run_program(run);
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            // The digits follow the old lines with no line end, as -o output always has.
            EXPECT_EQ(scratch_dir::read(dir / "log"), "line1\nline2\n" + digits) << name;
            // An unchanged inode shows the program wrote through descriptor 1 and did not put a
            // new file at the path.
            EXPECT_EQ(inode_of(dir / "log"), before) << name;
        }
    }
    // Only the log is left; no temporary file was made next to it.
    EXPECT_EQ(dir.entries(), 1u);
    // /dev/stderr also works: standard error holds exactly the digits and standard output stays
    // empty.
    program_result r = pwcode({"encode", "-o", "/dev/stderr", "hunter2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, digits);
    // With --lines each password ends in LF, so descriptor 2 receives "hunter2\n".
    r = pwcode({"decode", "--lines", "-o", "/dev/fd/2"}, digits + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "hunter2\n");
}

// A descriptor that cannot take the output is refused before anything is
// written, with the status of an output failure.
TEST_F(Modern, OutputNamingAnUnusableDescriptorIsRefused) {
    // Close-on-exec here, so the program has no such descriptor.
    int mine = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // mine must not be 0, 1 or 2, which the program has open, so that its number names a
    // descriptor the program lacks.
    ASSERT_GE(mine, 3);
    struct refused {
        std::string name, why;
    };
    // Each name is refused with status 4 and a reason. 2147483647 is INT_MAX, and 99999999999 does
    // not fit in an int; both must get the closed-descriptor message, not a different error.
    for (const refused& c :
         std::vector<refused>{{"/dev/fd/" + std::to_string(mine), "it was closed when pwcode started"},
                              {"/proc/self/fd/" + std::to_string(mine), "it was closed when pwcode started"},
                              {"/dev/fd/2147483647", "it was closed when pwcode started"},
                              {"/dev/fd/99999999999", "it was closed when pwcode started"},
                              {"/dev/stdin", "it is open for reading only"},  // the input pipe's end
                              {"/dev/fd/0", "it is open for reading only"}}) {
        // Standard input is a pipe holding "input", so /dev/stdin and /dev/fd/0 name its read end.
        program_result r = pwcode({"encode", "-o", c.name, "hunter2"}, "input");
        EXPECT_EQ(r.status, 4) << c.name;
        // The whole of standard error is this one line: the path as given, then the reason.
        EXPECT_EQ(r.err, "pwcode: cannot write " + c.name + ": " + c.why + "\n");
        EXPECT_EQ(r.out, "");
    }
    ::close(mine);

    // Started with standard output closed, as "-" is.
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1"}) {
        program_run run;
        run.args = {"encode", "-o", name, "hunter2"};
        run.env = {{"PWCODE_KEY", key}};
        run.close_stdout = true;
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << name;
        EXPECT_NE(r.err.find("it was closed when pwcode started"), std::string::npos) << r.err;
    }
}

// Other ways to the same descriptor go through a link of /proc, whose text
// names the open file: following it would put a new file in its place.
TEST_F(Modern, OutputThroughALinkOfProcIsRefused) {
    // A symlink in the scratch directory whose target is /dev/stdout.
    std::filesystem::create_symlink("/dev/stdout", dir / "to-stdout");
    // Each name reaches descriptor 1 without being spelled exactly as /dev/stdout, /dev/fd/N or
    // /proc/self/fd/N: through a symlink, a "." component, a doubled slash, or a ".." component.
    // Such names are not taken as descriptor names, so they are refused.
    for (const std::string& name : {dir / "to-stdout", std::string("/dev/./stdout"), std::string("//dev/stdout"),
                                    std::string("/proc/self/fd/../fd/1")}) {
        scratch_dir::write(dir / "log", "line1\n");
        program_run run;
        run.args = {"encode", "-o", name, "hunter2"};
        run.env = {{"PWCODE_KEY", key}};
        run.stdout_path = dir / "log";
        run.stdout_append = true;
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << name;
        EXPECT_NE(r.err.find("cannot write " + name + ": it is a link of /proc"), std::string::npos) << r.err;
        // The log keeps its single line, so nothing was written to it.
        EXPECT_EQ(scratch_dir::read(dir / "log"), "line1\n") << name;
    }
    // Only the symlink and the log are in the directory.
    EXPECT_EQ(dir.entries(), 2u);
}

TEST_F(Modern, KeyFileOptionComesFirst) {
    scratch_dir::write_key(dir / "key", new_key + "\n");
    // -k is used even though the fixture also sets PWCODE_KEY.
    program_result r = pwcode({"encode", "-k", dir / "key", "hunter2"});  // PWCODE_KEY is set too
    EXPECT_EQ(r.status, 0) << r.err;
    // The digits match the key file's key without the file's trailing LF.
    EXPECT_EQ(r.out, oracle_encode("hunter2", new_key.c_str()) + "\n");
    // No PWCODE_KEY here, so the decode can succeed only through --key-file=.
    r = pwcode({"decode", "--key-file=" + dir / "key"}, r.out, "");
    EXPECT_EQ(r.out, "hunter2\n");

    // A key on standard input, a pipe: the value comes from the argument.
    r = pwcode({"encode", "-k", "/dev/stdin", "hunter2"}, new_key + "\n", "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, oracle_encode("hunter2", new_key.c_str()) + "\n");

    // A missing key file gives status 3. The message names the path but not the password.
    r = pwcode({"encode", "-k", dir / "missing", "hunter2"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(dir / "missing"), std::string::npos) << r.err;
    expect_not_shown(r, "hunter2");

    scratch_dir::write_key(dir / "bad", "n0t-a-good-key");
    // The key file's content is refused with status 3, and neither the key text nor the password
    // may appear in the message.
    r = pwcode({"encode", "-k", dir / "bad"}, "hunter2");
    EXPECT_EQ(r.status, 3);
    expect_not_shown(r, "n0t-a-good-key");
    expect_not_shown(r, "hunter2");
}

TEST_F(Modern, RefusalsShowNoSecret) {
    std::string digits = oracle_encode("hunter2", key.c_str());
    scratch_dir::write(dir / "keep", "kept");
    // Each row gives the arguments, standard input, the PWCODE_KEY text ("" for none), the
    // expected status, and a string that must not appear on standard error.
    struct {
        std::vector<std::string> args;
        std::string input;
        std::string key_text;
        int status;
        std::string secret;
    } cases[] = {
        {{"decode", "-o", dir / "keep"}, digits, "0therK3", 1, digits},
        {{"decode", "-o", dir / "keep"}, digits.substr(0, 39), key, 1, digits.substr(0, 39)},
        {{"decode", "-o", dir / "keep"}, digits + "x", key, 1, digits},
        {{"decode", "-o", dir / "keep", digits + "1"}, "", key, 1, digits},
        {{"encode", "-o", dir / "keep"}, std::string("hunt\0er2", 8), key, 1, "hunt"},
        {{"encode", "-o", dir / "keep"}, "hunter2", "", 3, "hunter2"},
        {{"encode", "-o", dir / "keep"}, "hunter2", "0therK3y", 3, "0therK3y"},
        {{"encode", "-o", dir / "missing/out"}, "hunter2", key, 4, "hunter2"},
    };
    for (const auto& c : cases) {
        program_result r = pwcode(c.args, c.input, c.key_text);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, 8), "pwcode: ") << r.err;
        expect_not_shown(r, c.secret);
    }
    // No refusal touched keep, and no other file appeared.
    EXPECT_EQ(scratch_dir::read(dir / "keep"), "kept");
    EXPECT_EQ(dir.entries(), 1u);
}

// --- the prompt --------------------------------------------------------------

TEST_F(Modern, EncodePromptsTwiceWithoutEcho) {
    // The program runs on a pseudo-terminal, and each expected prompt is answered with the paired
    // text. The CR answers are the Enter key as a terminal sends it.
    pty_result r = run_on_pty({"encode"}, {{"PWCODE_KEY", key}},
                              {{"Password: ", "s3cret pw\r"}, {"Repeat password: ", "s3cret pw\r"}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
    // The transcript is everything the terminal showed, so the absence of "s3cret" means the typed
    // text was not echoed.
    EXPECT_EQ(r.transcript.find("s3cret"), std::string::npos) << "echoed: " << r.transcript;
    // The digit text itself is shown on the terminal.
    EXPECT_NE(r.transcript.find(oracle_encode("s3cret pw", key.c_str())), std::string::npos) << r.transcript;
    EXPECT_TRUE(r.echo_after);
}

TEST_F(Modern, PromptMismatchIsRefused) {
    // These answers end in LF instead of CR.
    pty_result r = run_on_pty({"encode", "-o", dir / "out"}, {{"PWCODE_KEY", key}},
                              {{"Password: ", "s3cret one\n"}, {"Repeat password: ", "s3cret two\n"}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_NE(r.transcript.find("pwcode: the passwords do not match"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("s3cret"), std::string::npos) << r.transcript;
    // A mismatch leaves no output file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_TRUE(r.echo_after);
}

TEST_F(Modern, AnEmptyPasswordIsRefusedAtTheFirstPrompt) {
    // An empty first answer is refused at once, so the second prompt never appears.
    pty_result r = run_on_pty({"encode", "-o", dir / "out"}, {{"PWCODE_KEY", key}}, {{"Password: ", "\n"}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_NE(r.transcript.find("pwcode: the password is empty"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("Repeat password"), std::string::npos) << r.transcript;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_TRUE(r.echo_after);
    // With --allow-empty it is asked for again, as any password is.
    r = run_on_pty({"encode", "--allow-empty"}, {{"PWCODE_KEY", key}},
                   {{"Password: ", "\n"}, {"Repeat password: ", "\n"}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
}

TEST_F(Modern, DecodeOfAFileNameSaysHowToReadTheFile) {
    // The argument is the digit text itself: a file's name gets a hint to
    // give the file as standard input, without the name (an argument
    // might as well be a secret); anything else does not.
    std::string file = dir / "db.digits";
    // The file holds valid digits; the test passes its name instead of its content.
    scratch_dir::write(file, oracle_encode("hunter2", key.c_str()) + "\n");
    program_result r = pwcode({"decode", file}, "", key);
    EXPECT_EQ(r.status, 1) << r.err;
    // The name is not digit text, so the error points at its first character.
    EXPECT_NE(r.err.find("not a digit at position 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pwcode decode < FILE"), std::string::npos) << r.err;
    // Neither the path nor the file's own name appears in the message.
    EXPECT_EQ(r.err.find("db.digits"), std::string::npos) << r.err;
    // A value that is not an existing file gets no hint, and its text is not repeated.
    r = pwcode({"decode", "not-a-file-hunter2"}, "", key);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("< FILE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
}

TEST_F(Modern, DecodePromptsOnceWithoutEcho) {
    std::string digits = oracle_encode("hunter2", key.c_str());
    // Decode asks once, with the prompt "Digit text: ".
    pty_result r = run_on_pty({"decode"}, {{"PWCODE_KEY", key}}, {{"Digit text: ", digits + "\n"}});
    EXPECT_FALSE(r.timed_out) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
    // The digit text typed is not echoed.
    EXPECT_EQ(r.transcript.find(digits), std::string::npos) << r.transcript;
    // The decoded password is shown; on a terminal its LF appears as CR LF.
    EXPECT_NE(r.transcript.find("hunter2\r\n"), std::string::npos) << r.transcript;
    EXPECT_TRUE(r.echo_after);
}

TEST_F(Modern, EchoComesBackAfterEndOfInputOrInterrupt) {
    // Ctrl-D: no value.
    pty_result r = run_on_pty({"encode"}, {{"PWCODE_KEY", key}}, {{"Password: ", "\x04"}});
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_NE(r.transcript.find("pwcode: no value was entered"), std::string::npos) << r.transcript;
    EXPECT_TRUE(r.echo_after);
    // Ctrl-C in the middle of the second answer: the run ends by the signal,
    // with echo on again.
    r = run_on_pty({"encode"}, {{"PWCODE_KEY", key}}, {{"Password: ", "s3cret\n"}, {"Repeat password: ", "s3c\x03"}});
    // The expected status follows the shell's rule of 128 plus the signal number for a run ended
    // by a signal.
    EXPECT_EQ(r.status, 128 + SIGINT) << r.transcript;
    // Neither the first answer nor the partial second one reached the screen.
    EXPECT_EQ(r.transcript.find("s3c"), std::string::npos) << r.transcript;
    EXPECT_TRUE(r.echo_after);
}

TEST_F(Modern, KeyProblemsComeBeforeThePrompt) {
    // With no PWCODE_KEY the run must end with status 3 after a "pwcode: " message, and no
    // password prompt may appear.
    pty_result r = run_on_pty({"encode"}, {}, {{"pwcode: ", ""}});
    EXPECT_EQ(r.status, 3) << r.transcript;
    EXPECT_EQ(r.transcript.find("Password"), std::string::npos) << r.transcript;
}

// --- filters -----------------------------------------------------------------

// Passwords a line can carry: no zero byte, no line feed, no carriage
// return at the end.
std::vector<std::string> random_lines(test_random& rng, std::size_t count) {
    // Makes count passwords with lengths from rng.between(0, 40). Each LF becomes 'n' and a final
    // CR becomes 'r'.
    std::vector<std::string> passwords;
    for (std::size_t i = 0; i < count; ++i) {
        std::string p = rng.password(static_cast<std::size_t>(rng.between(0, 40)));
        for (char& c : p)
            if (c == '\n') c = 'n';
        // Only a trailing CR is changed; a CR inside the password stays, because --lines carries
        // those.
        if (!p.empty() && p.back() == '\r') p.back() = 'r';
        passwords.push_back(p);
    }
    return passwords;
}

// Puts the terminator after every part, the last included. Example: {"a","b"} with "\n" gives
// "a\nb\n", and an empty vector gives "".
std::string join(const std::vector<std::string>& parts, const std::string& terminator) {
    std::string text;
    for (const auto& p : parts) text += p + terminator;
    return text;
}

TEST_F(Modern, LinesMatchTheSingleValueCommands) {
    // A fixed seed, so a failure repeats with the same passwords.
    test_random rng(4);
    std::vector<std::string> passwords = random_lines(rng, 3000);
    // Line ends of both kinds, and a last line without one.
    std::string input;
    for (std::size_t i = 0; i < passwords.size(); ++i)
        input += passwords[i] + (i + 1 == passwords.size() ? "" : i % 3 == 0 ? "\r\n" : "\n");
    program_result r = pwcode({"encode", "--lines"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    // The output ends as the input does, with no line end after the last line.
    ASSERT_NE(r.out.back(), '\n');  // as the input's last line
    // split keeps the unterminated last piece, so there is one digit text per password.
    std::vector<std::string> digits = split(r.out, '\n');
    ASSERT_EQ(digits.size(), passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        ASSERT_EQ(digits[i], oracle_encode(passwords[i], key.c_str())) << "line " << i + 1;
    // A sample through the single-value commands themselves.
    for (std::size_t i = 0; i < passwords.size(); i += 150) {
        // Empty passwords are skipped, because the single-value forms refuse them without
        // --allow-empty.
        if (passwords[i].empty()) continue;
        // "--" covers passwords that begin with '-'.
        EXPECT_EQ(pwcode({"encode", "--", passwords[i]}).out, digits[i] + "\n") << "line " << i + 1;
        EXPECT_EQ(pwcode({"decode", digits[i]}).out, passwords[i] + "\n") << "line " << i + 1;
    }

    // Every line ends in LF here, so each password comes back followed by LF.
    r = pwcode({"decode", "-l"}, join(digits, "\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, join(passwords, "\n"));
}

TEST_F(Modern, ZeroTerminatedRecordsCarryLineEnds) {
    // These passwords keep any LF and CR that rng.password gives, because -z records end in a zero
    // byte, not a line end.
    test_random rng(5);
    std::vector<std::string> passwords;
    passwords.reserve(3002);
    for (int i = 0; i < 3000; ++i) passwords.push_back(rng.password(static_cast<std::size_t>(rng.between(0, 30))));
    // Two records that --lines cannot carry, added so that -z is sure to carry some.
    passwords.push_back("two\nlines\r\n");
    passwords.push_back("\r");
    program_result r = pwcode({"encode", "-z"}, join(passwords, std::string(1, '\0')));
    ASSERT_EQ(r.status, 0) << r.err;
    // Output records end in zero bytes, so splitting at '\0' gives one piece per password.
    std::vector<std::string> digits = split(r.out, '\0');
    ASSERT_EQ(digits.size(), passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        ASSERT_EQ(digits[i], oracle_encode(passwords[i], key.c_str())) << "record " << i + 1;

    r = pwcode({"decode", "--zero-terminated"}, r.out);
    ASSERT_EQ(r.status, 0) << r.err;
    // Decoding brings back every record exactly.
    EXPECT_EQ(split(r.out, '\0'), passwords);
    // --lines cannot write a password that holds a line end.
    std::size_t first = 0;
    while (passwords[first].find('\n') == std::string::npos &&
           (passwords[first].empty() || passwords[first].back() != '\r'))
        ++first;
    // The same digits as lines: decode --lines must stop at that line and point to -z.
    r = pwcode({"decode", "--lines"}, join(digits, "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line " + std::to_string(first + 1) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-z"), std::string::npos) << r.err;
}

// A password --lines cannot write back is refused both ways, naming the
// line: encode --lines does not make a digit text that decode --lines
// would then refuse.
TEST_F(Modern, LinesRefuseBothWaysWhatTheyCannotWriteBack) {
    const std::string first = oracle_encode("first", key.c_str());
    const std::string refusal = "pwcode: line 2: the password holds a line end, which --lines cannot write; use -z\n";
    // A password and whether --lines can write it back.
    struct record {
        std::string password;
        bool carried;
    };
    // A CR inside a password is carried, but any LF, or a CR at the end, is refused. Example:
    // "a\rb" and "\rabc" pass, while "abc\r" and "a\r\r" fail.
    for (const record& c : std::vector<record>{{"abc", true},
                                               {"", true},
                                               {"a\rb", true},
                                               {"\rabc", true},
                                               {"abc\r", false},
                                               {"\r", false},
                                               {"a\r\r", false},
                                               {"a\nb", false},
                                               {"abc\r\n", false},
                                               {"\n", false}}) {
        const std::string shown = testing::PrintToString(c.password);
        const std::string digits = oracle_encode(c.password, key.c_str());
        std::string two_texts = first + "\n";
        two_texts += digits + "\n";
        program_result r = pwcode({"decode", "--lines"}, two_texts);
        EXPECT_EQ(r.status, c.carried ? 0 : 1) << shown;
        // On a refusal, standard output still holds the first password.
        EXPECT_EQ(r.out, c.carried ? "first\n" + c.password + "\n" : "first\n") << shown;
        EXPECT_EQ(r.err, c.carried ? "" : refusal) << shown;
        // A line holds no LF; its CR LF gives the password the CR before.
        if (c.password.find('\n') != std::string::npos) continue;
        // Example: for "a\r\r" the line is "a\r\r\r\n". Removing the CR LF leaves "a\r\r", and
        // encode --lines must refuse it with the same message decode gave.
        r = pwcode({"encode", "--lines"}, "first\n" + c.password + "\r\n");
        EXPECT_EQ(r.status, c.carried ? 0 : 1) << shown;
        EXPECT_EQ(r.out, c.carried ? two_texts : first + "\n") << shown;
        EXPECT_EQ(r.err, c.carried ? "" : refusal) << shown;
        // A password that is carried also makes the round trip: the digits from encode --lines
        // decode back to it.
        if (c.carried) {
            EXPECT_EQ(pwcode({"decode", "--lines"}, r.out).out, "first\n" + c.password + "\n") << shown;
        }
    }
}

TEST_F(Modern, ALineLongerThanTheBufferIsConverted) {
    test_random rng(6);
    // The longest password there may be: four blocks of the input buffer.
    std::string long_one = rng.password(1024 * 1024);
    // Any LF or CR is replaced, so the long password stays on one line.
    for (char& c : long_one)
        if (c == '\n' || c == '\r') c = 'x';
    // The long line sits between two short ones, so the lines after it must still be found.
    std::string input = "a\n" + long_one + "\nb\n";
    program_result r = pwcode({"encode", "--lines"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> digits = split(r.out, '\n');
    // Three digit texts; the middle one belongs to the long password.
    ASSERT_EQ(digits.size(), 3u);
    EXPECT_EQ(digits[1], oracle_encode(long_one, key.c_str()));
    r = pwcode({"decode", "--lines"}, r.out);
    // Decoding gives back the exact input, line ends included.
    EXPECT_EQ(r.out, input);
}

TEST_F(Modern, EmptyInputGivesEmptyOutput) {
    // With no input, both filters succeed and write nothing.
    for (const char* option : {"--lines", "-z"}) {
        program_result r = pwcode({"encode", option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
    // With empty input and -o, the file is still created, empty and with mode 0600.
    program_result r = pwcode({"decode", "--lines", "-o", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "out"), "");
    EXPECT_EQ(mode_of(dir / "out"), 0600u);
}

TEST_F(Modern, ABadRecordInTheMiddleStopsTheRun) {
    std::vector<std::string> digits;
    digits.reserve(10);
    // Ten valid texts, for "password 0" to "password 9".
    for (int i = 0; i < 10; ++i) digits.push_back(oracle_encode("password " + std::to_string(i), key.c_str()));
    std::string bad = digits[5];
    bad[9] = bad[9] == '0' ? '1' : '0';  // damaged, still digits in range: no longer decodes
    std::vector<std::string> lines = digits;
    lines[5] = bad;

    // To standard output: the lines before it, then the message.
    program_result r = pwcode({"decode", "--lines"}, join(lines, "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pwcode: line 6: the digit text does not decode under the key from PWCODE_KEY (wrong key, or a damaged "
              "text)\n");
    EXPECT_EQ(r.out, "password 0\npassword 1\npassword 2\npassword 3\npassword 4\n");

    // To a file: nothing is written, the old content stays.
    scratch_dir::write(dir / "out", "old content");
    // With -o, no part of the output is kept: the file holds its old content and no temporary file
    // remains.
    r = pwcode({"decode", "--lines", "-o", dir / "out"}, join(lines, "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pwcode: line 6: "), std::string::npos) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "out"), "old content");
    EXPECT_EQ(dir.entries(), 1u);

    // /dev/null as the new key file is refused with status 3 before any record is read.
    r = pwcode({"rekey", "-z", "--new-key-file", "/dev/null", "-o", dir / "out"}, join(lines, std::string(1, '\0')));
    EXPECT_EQ(r.status, 3);  // the new key is checked first
    scratch_dir::write_key(dir / "new.key", new_key);
    // With a usable new key, rekey -z counts records, not lines, and still leaves out unchanged.
    r = pwcode({"rekey", "-z", "--new-key-file", dir / "new.key", "-o", dir / "out"},
               join(lines, std::string(1, '\0')));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pwcode: record 6: "), std::string::npos) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "out"), "old content");
    // The directory holds out and new.key.
    EXPECT_EQ(dir.entries(), 2u);

    // Encoding: a line with a zero byte.
    r = pwcode({"encode", "--lines", "-o", dir / "out"}, std::string("one\ntwo\nth\0ree\nfour\n", 20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pwcode: line 3: the password holds a zero byte, which cannot be encoded\n");
    EXPECT_EQ(scratch_dir::read(dir / "out"), "old content");
    // The first twenty digits of each text must not appear on standard error.
    for (const auto& d : digits) expect_not_shown(r, d.substr(0, 20));
}

TEST_F(Modern, RekeyedTextsDecodeUnderTheNewKeyOnly) {
    // Another fixed seed, with passwords that --lines can carry.
    test_random rng(7);
    std::vector<std::string> passwords = random_lines(rng, 2000);
    std::vector<std::string> digits;
    digits.reserve(passwords.size());
    for (const auto& p : passwords) digits.push_back(oracle_encode(p, key.c_str()));
    scratch_dir::write_key(dir / "new.key", new_key + "\n");
    scratch_dir::write(dir / "digits", join(digits, "\n"));
    ::chmod((dir / "digits").c_str(), 0640);

    // In place: -o names the file the input comes from.
    program_run run;
    // -o names the file the input was read from. run.input holds a copy of its content, taken
    // before the run.
    run.args = {"rekey", "--new-key-file", dir / "new.key", "-o", dir / "digits"};
    run.env = {{"PWCODE_KEY", key}};
    run.input = scratch_dir::read(dir / "digits");
    program_result r = run_program(run);
    ASSERT_EQ(r.status, 0) << r.err;
    // The rewritten file keeps 0640.
    EXPECT_EQ(mode_of(dir / "digits"), 0640u);
    // One rekeyed text per line, each under the new key.
    std::vector<std::string> rekeyed = split(scratch_dir::read(dir / "digits"), '\n');
    ASSERT_EQ(rekeyed.size(), passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        ASSERT_EQ(rekeyed[i], oracle_encode(passwords[i], new_key.c_str())) << "line " << i + 1;

    // The new key is PWCODE_KEY for this run.
    r = pwcode({"decode", "--lines"}, join(rekeyed, "\n"), new_key);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, join(passwords, "\n"));
    // Under the old key, none of them decodes.
    for (std::size_t i = 0; i < rekeyed.size(); i += 97) {
        // An empty text is skipped, because decode would refuse it as empty with the same status.
        if (rekeyed[i].empty()) continue;
        EXPECT_EQ(pwcode({"decode", rekeyed[i]}, "", key).status, 1) << "line " << i + 1;
    }
}

// A file made by encode -o holds one digit text without a line end; rekey
// leaves it that way. Rekeyed twice, it says why it fails.
TEST_F(Modern, RekeyKeepsAOneValueFileAsItWas) {
    scratch_dir::write_key(dir / "new.key", new_key + "\n");
    // The size check shows the file holds the digit text alone, with no line end.
    ASSERT_EQ(pwcode({"encode", "-o", dir / "digits", "correct hors"}).status, 0);
    ASSERT_EQ(scratch_dir::read(dir / "digits").size(), 60u);
    std::vector<std::string> rekey = {"rekey", "--new-key-file", dir / "new.key", "-o", dir / "digits"};
    // The file is both the input and -o, and the rewrite keeps the form with no line end.
    program_result r = pwcode(rekey, scratch_dir::read(dir / "digits"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "digits"), oracle_encode("correct hors", new_key.c_str()));

    r = pwcode(rekey, "\n" + scratch_dir::read(dir / "digits") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pwcode: line 2: the digit text does not decode under the key from PWCODE_KEY (wrong key, or a damaged "
              "text); "
              "it decodes under the new key: the input looks already rekeyed\n");
    // The refused run left the file as it was.
    EXPECT_EQ(scratch_dir::read(dir / "digits"), oracle_encode("correct hors", new_key.c_str()));
    // Under neither key: no such hint.
    r = pwcode(rekey, oracle_encode("correct hors", "0therK3"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("rekeyed"), std::string::npos) << r.err;
}

TEST_F(Modern, FilterOutputFileFollowsTheSafeRules) {
    std::filesystem::create_directory(dir / "sub");
    scratch_dir::write(dir / "sub/target", "old");
    // A relative symlink, link, that points to sub/target.
    std::filesystem::create_symlink("sub/target", dir / "link");
    // Output through a symlink is written to its target, and link stays a symlink.
    program_result r = pwcode({"encode", "--lines", "-o", dir / "link"}, "a\nb\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(scratch_dir::read(dir / "sub/target"),
              oracle_encode("a", key.c_str()) + "\n" + oracle_encode("b", key.c_str()) + "\n");

    // A missing directory, a directory, and /dev/full, where every write fails for lack of space.
    // Each gives status 4 and names the path.
    for (const std::string& path : {dir / "missing/out", dir / "sub", std::string("/dev/full")}) {
        r = pwcode({"encode", "--lines", "-o", path}, "a\nb\n");
        EXPECT_EQ(r.status, 4) << path;
        EXPECT_NE(r.err.find("cannot write " + path), std::string::npos) << r.err;
    }
    // Only sub and link are at the top of the directory; the target is counted inside sub.
    EXPECT_EQ(dir.entries(), 2u);
}

#if !defined(__SANITIZE_ADDRESS__)
// A run's peak memory, in KiB, with standard input from a file.
long peak_memory_kib(const std::vector<std::string>& args, const std::string& input_path) {
    // Spawns the program with standard input from input_path, standard output to /dev/null, and
    // only PWCODE_KEY in its environment. Returns ru_maxrss from wait4, which is in KiB on Linux.
    // Returns -1 if the spawn fails or the run does not exit with status 0.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program_under_test())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string key_setting = "PWCODE_KEY=" + key;
    std::vector<char*> env{key_setting.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    default_signals(attributes);
    pid_t pid;
    int failed = posix_spawn(&pid, program_under_test(), &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return -1;
    int status;
    rusage usage;
    // wait4 gives the child's resource use, and ru_maxrss is its peak resident size.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}
#endif

TEST_F(Modern, MemoryStaysFlatHoweverLongTheInput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#else
    // 64 MiB of digit texts: a program that held its input or output whole
    // would need far more than a few blocks.
    std::string line = oracle_encode("a password", key.c_str()) + "\n";
    {
        // A chunk of at least 1 MiB, made of whole lines, is written 64 times, so the file is at
        // least 64 MiB and every line is complete.
        std::string chunk;
        while (chunk.size() < (1u << 20)) chunk += line;
        int fd = ::open((dir / "input").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        ::close(fd);
    }
    // An empty run is the baseline, so the difference is what the long input added.
    long small = peak_memory_kib({"decode", "--lines"}, "/dev/null");
    long large = peak_memory_kib({"decode", "--lines"}, dir / "input");
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // The limit is 16 MiB above the empty run.
    EXPECT_LT(large - small, 16 * 1024) << "KiB used beyond an empty run";
#endif
}

// --- help, version, usage ------------------------------------------------------

TEST_F(Modern, HelpAndVersion) {
    // --version needs no key.
    program_result r = pwcode({"--version"}, "", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pwcode 1.3.0\n");
    // The arguments, and the text the help output must begin with.
    struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"--help"}, "Usage: pwcode COMMAND"},
        {{"-h"}, "Usage: pwcode COMMAND"},
        {{"help"}, "Usage: pwcode COMMAND"},
        {{"help", "help"}, "Usage: pwcode COMMAND"},
        {{"help", "encode"}, "Usage: pwcode encode"},
        {{"encode", "--help"}, "Usage: pwcode encode"},
        {{"encode", "-z", "-h"}, "Usage: pwcode encode"},
        {{"help", "decode"}, "Usage: pwcode decode"},
        {{"decode", "-h"}, "Usage: pwcode decode"},
        {{"rekey", "--help"}, "Usage: pwcode rekey"},
        {{"help", "rekey"}, "Usage: pwcode rekey"},
        {{"help", "v"}, "Usage: pwcode v PASSWORD OUTFILE"},
    };
    for (const auto& c : cases) {
        // "" means no PWCODE_KEY, so help must work without a key.
        r = pwcode(c.args, "", "");  // no key needed
        EXPECT_EQ(r.status, 0) << c.args[0];
        // Only the start of standard output is compared.
        EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Every command and option is in the help.
    std::string all = pwcode({"--help"}).out + pwcode({"help", "encode"}).out + pwcode({"help", "decode"}).out +
                      pwcode({"help", "rekey"}).out;
    for (const char* word :
         {"encode", "decode", "rekey", "--lines", "--zero-terminated", "--output", "--key-file", "--new-key-file",
          "--allow-empty", "--version", "PWCODE_KEY", "PWCODE_KEY_FILE", "Examples:", "Exit status"})
        EXPECT_NE(all.find(word), std::string::npos) << word;
}

// Readers copy the examples: none may leave a password in a file, by -o or
// by a redirection of decode's output.
TEST_F(Modern, NoHelpExampleWritesAPasswordToAFile) {
    // A topic whose output has no "Examples:", an empty output included, is skipped.
    for (const char* topic : {"help", "encode", "decode", "rekey", "scan", "keygen"}) {
        std::string out = pwcode({"help", topic}, "", "").out;
        std::size_t examples = out.find("Examples:");
        if (examples == std::string::npos) continue;
        std::istringstream lines(out.substr(examples));
        // The examples section ends at the first empty line.
        for (std::string line; std::getline(lines, line) && !line.empty();) {
            std::size_t decode = line.find("pwcode decode");
            if (decode == std::string::npos) continue;
            // Only the text from "pwcode decode" onward is checked, so an earlier command on the
            // same line may use -o.
            std::string rest = line.substr(decode);
            for (const char* writes : {" -o", "--output", ">"})
                EXPECT_EQ(rest.find(writes), std::string::npos) << topic << ": " << line;
        }
    }
}

TEST_F(Modern, UsageErrorsAreStatusTwoWithAHint) {
    // Each case is a usage error: no command, an unknown command or option, extra or misplaced
    // values, an option argument that is missing or empty, an option of another command, or a
    // wrong count for a legacy form.
    std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"hunter2"},
        {"--bogus"},
        {"-q"},
        {"encode", "--bogus"},
        {"encode", "--Hunter2!"},
        {"encode", "-Q"},
        {"encode", "one", "two"},
        {"encode", "--lines", "hunter2"},
        {"decode", "-z", "1234"},
        {"encode", "-o"},
        {"encode", "-o", ""},
        {"encode", "--key-file"},
        {"encode", "--lines=yes"},
        {"encode", "--new-key-file", "x"},
        {"rekey"},
        {"rekey", "--new-key-file", "k", "value"},
        {"help", "frobnicate"},
        {"help", "encode", "decode"},
        {"v"},
        {"e", "hunter2"},
        {"v", "hunter2", "out", "more"},
        {"--version", "x"},
    };
    for (const auto& args : cases) {
        program_result r = pwcode(args, "hunter2");
        std::string shown = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "");
        // Standard error must hold exactly one line.
        std::vector<std::string> lines = split(r.err, '\n');
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].substr(0, 8), "pwcode: ") << r.err;
        EXPECT_NE(lines[0].find("; usage: pwcode "), std::string::npos) << r.err;
        EXPECT_NE(lines[0].find("--help"), std::string::npos) << r.err;
        // "unter2" matches both "hunter2" and the "Hunter2" inside "--Hunter2!".
        expect_not_shown(r, "unter2");
        expect_not_shown(r, "frobnicate");
        expect_not_shown(r, "1234");
    }
    // No case made a file in the scratch directory, or an "out" in the current directory, which
    // the "v hunter2 out more" case names.
    EXPECT_EQ(dir.entries(), 0u);
    EXPECT_FALSE(std::filesystem::exists("out"));
}

// What a usage error says: where the fault is and what was likely meant,
// never a word of the command line, which may be a password.
TEST_F(Modern, UsageMessagesPointWithoutRepeating) {
    struct {
        std::vector<std::string> args;
        std::string says, hidden;
    } cases[] = {
        {{"encode", "--correcthorse"}, "argument 2 is not an option of this command", "correcthorse"},
        {{"decode", "-k", "k", "-Xyzzy"}, "argument 4 is not an option", "yzzy"},
        {{"--lines", "encode"}, "the option --lines goes after the command word", ""},
        {{"-o", "secret.out", "encode"}, "the option --output goes after the command word", "secret"},
        {{"encdoe"}, "unknown command; did you mean 'encode'?", "encdoe"},
        {{"reky"}, "did you mean 'rekey'?", "reky"},
        {{"help", "dceode"}, "did you mean 'decode'?", "dceode"},
        {{"hunter2"}, "unknown command; the commands are", "hunter2"},
    };
    for (const auto& c : cases) {
        program_result r = pwcode(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (!c.hidden.empty()) expect_not_shown(r, c.hidden);
    }
}

TEST_F(Modern, TheLegacyFormTakesItsArgumentsLiterally) {
    // v takes its two arguments as password and file, even when they look like options or
    // commands.
    for (std::string password : {"--help", "-o", "--", "encode", "--version"}) {
        program_result r = pwcode({"v", password, dir / "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(scratch_dir::read(dir / "out"), oracle_encode(password, key.c_str()));
    }
    // With "-" as the output, the legacy e form writes the decoded password to standard output
    // with no line end.
    program_result r = pwcode({"e", oracle_encode("--help", key.c_str()), "-"});
    EXPECT_EQ(r.out, "--help");
    // "-k FILE" is not an option there: the key stays that of the environment.
    r = pwcode({"v", "-k", "-"});
    EXPECT_EQ(r.out, oracle_encode("-k", key.c_str()));
}

}  // namespace
