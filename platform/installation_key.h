// SPDX-License-Identifier: MIT
// Where the running program or library itself is, which only the platform
// can say: its installation's key file is found beside it (on POSIX
// systems by the rule of posix/key_file_place.h).
#pragma once

#include <string>

// The key file of this installation: the one beside the running program
// (one look at /proc/self/exe, which has every symbolic link resolved), or
// /etc/pwcode/key when that cannot be read. A build may fix the path
// instead.
std::string installation_key_file();

// The installation's key file as the library finds it: beside the library
// itself (its own file, every symbolic link resolved), as the command finds
// it beside the program. Built into the library only. Empty for a program
// linked with it that runs with other rights than its caller's from a
// place others could have chosen: no key file is read then.
std::string library_key_file();

// The key file of another installation on this machine that a user of
// this one may have meant, for the message that own (this installation's
// key file) cannot be read: /etc/pwcode/key, the package's, when own is
// another file and it is there. Empty otherwise, and where the system has
// one installation's key file only.
std::string other_installation_key_file(const std::string& own);
