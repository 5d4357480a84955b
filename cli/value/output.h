// SPDX-License-Identifier: MIT
// Writing a result (a digit text or a password) to a path or to standard
// output without losing what was there: a regular file is replaced whole or
// not at all, keeping who may read and write it, and a new one is readable
// by its owner only. How is the platform's (platform/*/stream_output.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "../../platform/file_ops.h"

// path "-" is standard output. A regular file is replaced atomically; a
// missing file is created readable by its owner only; a pipe, terminal or
// device is written in place. See stream_output.h.
write_result write_output(std::string_view path, std::span<const char> bytes, const file_ops& ops = system_file_ops());

// The same for a command's result: a failure is reported on standard
// error. Returns the exit status, 0 or 4.
int write_text(std::string_view path, std::string_view text);
