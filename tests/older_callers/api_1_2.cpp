// SPDX-License-Identifier: MIT
// A caller written against the C++ header of libpwcode 1.2, as it was:
// keys loaded from a key file, decode returning a std::string. It must
// keep building (with deprecation warnings at most) against every 1.x
// header, and give the same results.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include <pwcode.hpp>

int run() {
    // A key file of its own, private to its owner.
    char path[] = "/tmp/pwcode-older-caller-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, "Exampl3\n", 8) != 8 || ::close(fd) != 0) return 2;
    pwcode::key key = pwcode::key::load(std::string(path));
    std::string digits = pwcode::encode("correct horse", key);
    std::string password = pwcode::decode(digits, key);
    std::error_code ec;
    pwcode::key missing = pwcode::key::load(std::string(path) + ".missing", ec);
    bool ok = key.size() == 1 && password == "correct horse" && password.length() == 13 && !missing &&
              ec == pwcode::errc::file && ec.category() == pwcode::category();
    std::string copy = password + "!";
    ok = ok && copy == "correct horse!";
    ::unlink(path);
    std::puts(ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
