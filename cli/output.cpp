/*
 * Gives the writer its system calls and provides the two entry points. write_output drives a
 * stream_output through open, write and commit in that order, and write_text turns the outcome
 * into an exit status, reporting any failure.
 */
#include "output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "report.h"
#include "run.h"
#include "stream_output.h"

const file_ops& system_file_ops() {
    static const file_ops ops = {::mkstemp, ::write, ::fsync, ::fchmod, ::close, ::rename,
                                 [](const char* p, int f, mode_t m) { return ::open(p, f, m); }};
    return ops;
}

write_result write_output(std::string_view path, std::span<const char> bytes, const file_ops& ops) {
    stream_output out(ops);
    // The chain stops at the first step that fails, so commit runs only after every byte is
    // written, and the error comes from whichever step stopped.
    if (!out.open(path) || !out.write(bytes) || !out.commit()) return {false, out.error()};
    return {};
}

int write_text(std::string_view path, std::string_view text) {
    write_result written = write_output(path, std::span<const char>(text.data(), text.size()));
    if (written.ok) return exit_ok;
    report(written.error);
    return exit_io;
}
