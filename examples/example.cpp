// SPDX-License-Identifier: MIT
// Reads the "password = DIGITS" line of a configuration file, decodes it
// under the key text in a key file and prints the password's length.
//
//   example-cpp CONFIG KEYFILE
//
// Build: c++ -std=c++17 example.cpp $(pkg-config --cflags --libs pwcode)
#include <fstream>
#include <iostream>
#include <string>

#include <pwcode.hpp>

namespace {

std::string first_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string password_digits(const char* path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("password", 0) == 0 && line.find('=') != std::string::npos)
            return line.substr(line.find('=') + 1);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " CONFIG KEYFILE\n";
        return 2;
    }
    try {
        pwcode::key key(first_line(argv[2]));
        // Wiped when it goes.
        pwcode::secret password = pwcode::decode(password_digits(argv[1]), key);
        std::cout << password.size() << '\n';
    } catch (const pwcode::error& e) {
        std::cerr << argv[0] << ": " << e.what();
        if (e.position() != 0) std::cerr << " (at " << e.position() << ")";
        std::cerr << '\n';
        return e.code() == pwcode::errc::key ? 3 : 1;
    }
    return 0;
}
