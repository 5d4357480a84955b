// SPDX-License-Identifier: MIT
// A private directory for a fuzz target's files, removed when the process
// exits. It is made under TMPDIR, so that a run stopped by a finding leaves
// it where the caller cleans up.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_input.h"

// name: a word for the target, in the directory's name. Call once.
inline std::filesystem::path make_fuzz_scratch(const char* name) {
    static std::filesystem::path root;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pwcode-fuzz-" + name + "-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    (void)std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    return root;
}
