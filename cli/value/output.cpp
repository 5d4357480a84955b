// SPDX-License-Identifier: MIT
#include "output.h"

#include "../../platform/stream_output.h"
#include "../common/report.h"
#include "../common/status.h"

// Open, write and commit run in that order and stop at the first that fails. The stream_output
// destructor then abandons any uncommitted temporary file, so error() carries the only trace.
write_result write_output(std::string_view path, std::span<const char> bytes, const file_ops& ops) {
    stream_output out(ops);
    if (!out.open(path) || !out.write(bytes) || !out.commit()) return {false, out.error()};
    return {};
}

int write_text(std::string_view path, std::string_view text) {
    write_result written = write_output(path, std::span<const char>(text.data(), text.size()));
    if (written.ok) return exit_ok;
    report(written.error);
    return exit_io;
}
