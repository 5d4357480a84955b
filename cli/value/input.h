// SPDX-License-Identifier: MIT
// Reading one value from standard input: from a terminal by a prompt
// without echo (the platform's, in platform/terminal.h), otherwise
// everything up to the end of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../../base/secret_buffer.h"
#include "../../platform/read_at_most.h"
#include "../../platform/terminal.h"

// Everything from fd up to its end, less one trailing line end (LF or
// CR LF). Reads at most limit + 3 bytes into a buffer of at most that
// size; a longer input is too_long, refused without reading the rest.
input_status read_all(int fd, std::size_t limit, secret_buffer& value, std::string& error);
