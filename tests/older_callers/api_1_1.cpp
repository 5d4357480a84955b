// SPDX-License-Identifier: MIT
// A caller written against the C++ header of libpwcode 1.1, as it was:
// decode returned a std::string. It must keep building (with deprecation
// warnings at most) against every 1.x header, and give the same results.
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include <pwcode.hpp>

namespace {

bool connect(const std::string& user, const std::string& password) { return user == "app" && password == "hunter2"; }

}  // namespace

int run() {
    pwcode::key key("Exampl3");
    std::string digits = pwcode::encode("hunter2", key);
    std::string password = pwcode::decode(digits, key);
    std::error_code ec;
    std::string again = pwcode::decode(digits, key, ec);
    std::string assigned;
    assigned = pwcode::decode(digits, key);
    std::size_t position = 0;
    std::string damaged = pwcode::decode("1234x", key, ec, &position);
    bool ok = password == "hunter2" && again == password && assigned == password && password.size() == 7 &&
              connect("app", pwcode::decode(digits, key)) && damaged.empty() && ec == pwcode::errc::character &&
              position == 5;
    try {
        (void)pwcode::decode(digits.substr(0, 19), key);
        ok = false;
    } catch (const pwcode::error& e) {
        ok = ok && e.code() == pwcode::errc::length;
    }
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
