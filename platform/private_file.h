// SPDX-License-Identifier: MIT
// Opening a file that holds a secret (a key file) for reading, refused
// before a byte of it is read when others may read or write it, as ssh
// refuses such a private key.
#pragma once

#include <string>

struct private_file {
    int fd = -1;          // open for reading; the caller closes it
    int error = 0;        // when fd < 0 and refusal is empty: why it could not be opened (an errno)
    std::string refusal;  // when others may use it: what is wrong and what to do, to follow the file's name
    // When it could not be opened for want of permission and its group may
    // read it: how to let this account read it (the group and the command),
    // to follow the error; empty otherwise.
    std::string hint;
};

// Decides from the one opened descriptor or handle. A directory is
// error EISDIR.
private_file open_private_file(const std::string& path);
