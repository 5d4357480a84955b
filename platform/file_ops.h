// SPDX-License-Identifier: MIT
// What the writer needs of the platform: its system calls, as a table that
// tests can fail one call of, and the outcome of a write.
#pragma once

#include <string>

// The system calls the writer makes, so that tests can fail any one of
// them. Each platform defines it in its platform/*/file_ops.h.
struct file_ops;

const file_ops& system_file_ops();

struct write_result {
    bool ok = true;
    std::string error;  // names the path and the cause
};
