// SPDX-License-Identifier: MIT
// Security attributes that let only the current user at a new file: one
// entry in its access list, nothing inherited from the directory.
#pragma once

#include <vector>

#include "windows_text.h"

class owner_only {
public:
    // False (GetLastError() says why) when the user's identity cannot be read.
    bool make();
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> user_;  // TOKEN_USER and the SID it points into
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};
