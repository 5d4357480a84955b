// SPDX-License-Identifier: MIT
// Any bytes as the content of a key file (or of PWCODE_KEY), read through
// every way a key setting can name it. A key is accepted exactly when the
// content, less one line end, is 7 characters from 0x01 to 0x7F in a file
// others cannot use, or a ring of up to 16 such lines (LF or CR LF);
// what is accepted is the (first) text; and a refusal says
// nothing of the content: the same content with every byte swapped for
// another of its kind (as the message tells them apart: zero, line end,
// white space, 0x01..0x7F, above) gives the same message, which holds
// printable characters only.
//
// Input: one control byte (the setting and the file's mode), then the
// content. The file lives in a private directory of this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "../keys/key_setting.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

fs::path root;
std::string path;  // the key file, in root

constexpr mode_t modes[] = {0600, 0640, 0400, 0604, 0602, 0601};
constexpr std::size_t absent = sizeof modes / sizeof modes[0];  // no file at all

enum class source { key_file, key_file_option, env_key_file, installation_file, env_key, count };

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_key(std::string_view text) {
    if (text.size() != 7) return false;
    for (char c : text)
        if (c == 0 || static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

// Each byte replaced by another of the same kind.
std::string shadow_of(std::string_view content) {
    std::string s(content);
    for (char& c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b == 0 || is_space(c)) continue;
        if (b <= 0x7F) c = c == 'a' ? 'b' : 'a';
        else c = static_cast<char>(b == 0x80 ? 0x81 : 0x80);
    }
    return s;
}

void write_key_file(std::string_view content, std::size_t mode) {
    ::unlink(path.c_str());
    if (mode == absent) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    FUZZ_CHECK(::fchmod(fd, modes[mode]) == 0);
    ::close(fd);
}

key_result load(source from, const std::string& content, std::size_t mode) {
    key_sources sources;
    // A configuration file that is not there must not be the machine's own.
    sources.installation_file = path;
    switch (from) {
    case source::key_file: write_key_file(content, mode); return load_key_file(path, "--new-key-file");
    case source::key_file_option: sources.key_file_options = {path}; break;
    case source::env_key_file: sources.env_key_file = path.c_str(); break;
    case source::installation_file: break;
    case source::env_key: sources.env_key = content.c_str(); return load_key_text(sources);
    case source::count: break;
    }
    write_key_file(content, mode);
    return load_key_text(sources);
}

// Whether the setting should accept content, and then the key text.
bool expected(source from, std::string_view content, std::size_t mode, std::string_view& key) {
    if (from == source::env_key) {
        key = content.substr(0, content.find('\0'));
        return is_key(key);
    }
    if (mode == absent || (modes[mode] & S_IRWXO) != 0 || content.size() > max_key_file_read) return false;
    // A ring: one key text per line (LF or CR LF), one line end after the
    // last allowed, at most max_ring_keys lines; the first is the key.
    std::string_view rest = content;
    if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
    }
    std::size_t lines = 0;
    for (;;) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_key(line) || ++lines > max_ring_keys) return false;
        if (lines == 1) key = line;
        if (end == std::string_view::npos) return true;
        rest.remove_prefix(end + 1);
    }
}

void check(const key_result& r, bool accept, std::string_view key) {
    FUZZ_CHECK(r.ok == accept);
    if (r.ok) {
        FUZZ_CHECK(r.error.empty());
        FUZZ_CHECK(std::string_view(r.key.c_str(), 8) == std::string(key) + '\0');
        return;
    }
    for (char c : r.key.bytes) FUZZ_CHECK(c == 0);
    FUZZ_CHECK(!r.error.empty());
    for (char c : r.error) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = make_fuzz_scratch("key");
    path = (root / "key").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::uint8_t control = in.byte();
    auto from = static_cast<source>(control % static_cast<int>(source::count));
    std::size_t mode = control / static_cast<int>(source::count) % (absent + 1);
    std::string content(in.rest());

    std::string_view key;
    bool accept = expected(from, content, mode, key);
    key_result r = load(from, content, mode);
    check(r, accept, key);

    std::string shadow = shadow_of(content);
    std::string_view shadow_key;
    FUZZ_CHECK(expected(from, shadow, mode, shadow_key) == accept);
    key_result s = load(from, shadow, mode);
    check(s, accept, shadow_key);
    FUZZ_CHECK(s.error == r.error);
    return 0;
}
