// SPDX-License-Identifier: MIT
// The whole front end in-process: an argument vector, a key setting and
// standard input built from the fuzzer's bytes, run in a scratch directory
// filled with a few awkward files. Whatever the input, the run must end with
// a known status, touch nothing outside the scratch directory, leave no
// temporary file, create files owner-only, change nothing when it refuses,
// and never show a password or key text in a message.
//
// Input: one control byte (which key source), a length byte and the key
// text, two length bytes and standard input, then the arguments separated
// by zero bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../cli/dispatch/args.h"
#include "../cli/dispatch/run.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"

// The sanitizers' own interface, present only in a sanitized build.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

fs::path root;     // holds scratch, stdin and stderr, nothing else
fs::path scratch;  // the working directory of every run

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view content, fs::perms perms = fs::perms(0600)) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    fs::permissions(p, perms);
}

void make_fixtures(std::string_view key_file) {
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    write_file(scratch / "old", "old content", fs::perms(0640));
    fs::create_directory(scratch / "d");
    write_file(scratch / "d" / "f", "file in d");
    fs::create_symlink("d/f", scratch / "link");
    fs::create_symlink("nowhere", scratch / "dangling");
    fs::create_symlink("loop", scratch / "loop");
    write_file(scratch / "key", key_file);
}

// Each entry of the tree: what it is and what it holds. Links are not
// followed (one of them is a loop).
void snapshot(const fs::path& dir, const std::string& prefix, std::map<std::string, std::string>& tree) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& p = entry.path();
        std::string name = prefix + p.filename().string();
        struct stat st;
        FUZZ_CHECK(::lstat(p.c_str(), &st) == 0);
        if (S_ISLNK(st.st_mode)) {
            tree[name] = "link:" + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "dir";
            snapshot(p, name + "/", tree);
        } else if (S_ISREG(st.st_mode)) {
            tree[name] = "file:" + std::to_string(st.st_mode & 07777) + ":" + read_file(p);
        } else {
            tree[name] = "other";
        }
    }
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    snapshot(dir, "", tree);
    return tree;
}

// Arguments may name paths below the scratch directory, never above it or
// elsewhere: the tool writes where it is told, so only that keeps the runs
// contained. A path that would leave gets its slashes replaced.
std::string contained(std::string arg) {
    bool leaves = !arg.empty() && arg[0] == '/';
    for (std::size_t start = 0; start <= arg.size();) {
        std::size_t end = arg.find('/', start);
        if (end == std::string::npos) end = arg.size();
        if (arg.compare(start, end - start, "..") == 0) leaves = true;
        start = end + 1;
    }
    if (leaves)
        for (char& c : arg)
            if (c == '/') c = '_';
    return arg;
}

// The passwords and key texts of a run: the key text however it was given,
// the password argument of "v" and "encode", and each record of standard
// input for "encode".
struct secret {
    std::string text;
    bool is_argument;
};

std::vector<secret> secrets(const std::vector<std::string>& args, const std::string& key, const std::string& input) {
    std::vector<secret> found{{key.substr(0, key.find('\0')), false}, {key, false}};
    if (args.size() < 2) return found;
    if (args[1] == "v" && args.size() == 4) found.push_back({args[2], true});
    if (args[1] != "encode") return found;
    for (std::size_t i = 2; i < args.size(); ++i) {
        bool option_value =
            args[i - 1].size() > 1 && args[i - 1][0] == '-' && args[i - 1].find('=') == std::string::npos;
        if (!args[i].empty() && args[i][0] != '-' && !option_value) {
            found.push_back({args[i], true});
            break;
        }
    }
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find_first_of(std::string_view("\n\0", 2), start);
        if (end == std::string::npos) end = input.size();
        found.push_back({input.substr(start, end - start), false});
        start = end + 1;
    }
    return found;
}

// A secret counts as shown only when it could not have come from the
// message's own words or from an argument that is no secret: it holds a
// byte that no message text has (a control byte other than the line end,
// or one above 0x7E), is long
// enough not to match by chance, and is part of no argument but its own,
// nor of the key file's name, which a message may rightly show.
bool recognisable(const secret& s, const std::vector<std::string>& args, const std::string& key_file) {
    const std::string& text = s.text;
    if (text.size() < 6 || key_file.find(text) != std::string::npos) return false;
    bool unusual = false;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        unusual = unusual || (b < 0x20 && b != '\n') || b > 0x7E;
    }
    if (!unusual) return false;
    std::size_t in_args = 0;
    for (const std::string& a : args) in_args += a.find(text) != std::string::npos;
    return in_args == (s.is_argument ? 1u : 0u);
}

struct redirected {
    int saved[3];
    redirected() {
        (void)std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) saved[fd] = ::dup(fd);
        int in = ::open((root / "stdin").c_str(), O_RDONLY);
        int out = ::open("/dev/null", O_WRONLY);
        int err = ::open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FUZZ_CHECK(in >= 0 && out >= 0 && err >= 0);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(in);
        ::close(out);
        ::close(err);
    }
    ~redirected() {
        std::cout.flush();
        (void)std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(saved[fd], fd);
            ::close(saved[fd]);
        }
        std::clearerr(stdin);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = make_fuzz_scratch("cli");
    scratch = root / "scratch";
    // Sanitizer reports must reach the real standard error even while a
    // run's messages are being captured.
    if (__sanitizer_set_report_fd != nullptr)
        // The interface takes the descriptor disguised as a pointer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(::dup(2))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::uint8_t control = in.byte();
    std::string key(in.take(in.byte() % 16));
    std::size_t stdin_size = in.byte();
    stdin_size = stdin_size << 8 | in.byte();
    std::string input(in.take(stdin_size));

    std::vector<std::string> args{"pwcode"};
    std::string_view rest = in.rest();
    while (!rest.empty() && args.size() < 12) {
        std::size_t end = rest.find('\0');
        args.push_back(contained(std::string(rest.substr(0, end))));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    make_fixtures(key);
    write_file(root / "stdin", input);
    std::map<std::string, std::string> before = snapshot(scratch);

    ::unsetenv("PWCODE_KEY");
    ::unsetenv("PWCODE_KEY_FILE");
    std::string env_key = key.substr(0, key.find('\0'));
    switch (control % 4) {
    case 0: ::setenv("PWCODE_KEY", env_key.c_str(), 1); break;
    case 1: ::setenv("PWCODE_KEY_FILE", "key", 1); break;
    case 2: break;  // only the installation's key file, which a test machine lacks
    case 3: ::setenv("PWCODE_KEY_FILE", args.size() > 1 ? args.back().c_str() : "", 1); break;
    }

    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(cwd >= 0 && ::chdir(scratch.c_str()) == 0);
    int status;
    {
        redirected io;
        status = run(static_cast<int>(args.size()), argv.data());
    }
    FUZZ_CHECK(::fchdir(cwd) == 0);
    ::close(cwd);

    FUZZ_CHECK(status >= exit_ok && status <= exit_io);
    std::string messages = read_file(root / "stderr");

    // Nothing outside the scratch directory: the root holds only our files.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    FUZZ_CHECK(entries == 3);

    // The file the run was told to write, read from the arguments by the
    // parser the run itself used, so that every way of naming it counts.
    parse_outcome parsed = parse_arguments(static_cast<int>(args.size()), argv.data());
    std::string told;
    if (parsed.ok && parsed.args.output != nullptr) told = fs::path(parsed.args.output).lexically_normal().string();

    std::map<std::string, std::string> after = snapshot(scratch);
    for (const auto& [name, what] : after) {
        // A temporary file left behind, unless it is the file written.
        std::string file = fs::path(name).filename().string();
        FUZZ_CHECK(file.rfind(".pwcode-", 0) != 0 || name == told);
        // A file that was not there before was written by the tool.
        if (before.count(name) == 0 && what.rfind("file:", 0) == 0)
            FUZZ_CHECK(what.rfind("file:" + std::to_string(0600) + ":", 0) == 0);
    }
    if (status != exit_ok) FUZZ_CHECK(after == before);

    // Every failure says so, on lines of its own.
    if (status != exit_ok) FUZZ_CHECK(messages.rfind("pwcode: ", 0) == 0);
    if (!messages.empty()) FUZZ_CHECK(messages.back() == '\n');

    // No password or key text shows in any message; the password argument
    // as the parser found it is one too.
    std::vector<secret> hidden = secrets(args, key, input);
    if (parsed.ok && parsed.args.command == command_word::encode && parsed.args.value != nullptr)
        hidden.push_back({parsed.args.value, true});
    const char* key_file = std::getenv("PWCODE_KEY_FILE");
    for (const secret& s : hidden)
        if (recognisable(s, args, key_file != nullptr ? key_file : ""))
            FUZZ_CHECK(messages.find(s.text) == std::string::npos);
    return 0;
}
