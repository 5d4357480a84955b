// Where the installation's key file is: beside the installed program, so
// that one build serves every install prefix and the Debian package.
#pragma once

#include <string>
#include <string_view>

// PREFIX/etc/pwcode/key for a program at PREFIX/DIR/pwcode (normally
// PREFIX/bin), and /etc/pwcode/key when PREFIX is /usr or /, since the
// configuration of /usr lives in /etc. An empty or relative path gives
// /etc/pwcode/key.
std::string key_file_beside(std::string_view program_path);

// The key file of this installation: the one beside the running program
// (one look at /proc/self/exe, which has every symbolic link resolved), or
// /etc/pwcode/key when that cannot be read. A build may fix the path
// instead.
std::string installation_key_file();
