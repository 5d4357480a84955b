// SPDX-License-Identifier: MIT
// Where the installation's key file is, from the place of the installed
// program or library: beside it, so that one build serves every install
// prefix and the Debian package.
#pragma once

#include <string>
#include <string_view>

// PREFIX/etc/pwcode/key for a program at PREFIX/DIR/pwcode (normally
// PREFIX/bin), and /etc/pwcode/key when PREFIX is /usr or /, since the
// configuration of /usr lives in /etc. An empty or relative path gives
// /etc/pwcode/key.
std::string key_file_beside(std::string_view program_path);

// The same for the library at library_path, installed in PREFIX/libdir
// (libdir as the build installs it: lib, lib64, lib/x86_64-linux-gnu):
// PREFIX/etc/pwcode/key, or /etc/pwcode/key for /usr. A library found
// elsewhere counts as in PREFIX/DIR.
std::string key_file_beside_library(std::string_view library_path, std::string_view libdir);
