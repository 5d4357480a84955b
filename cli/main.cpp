// SPDX-License-Identifier: MIT
#include "../platform/standard_streams.h"
#include "dispatch/run.h"

// Arguments are bytes already, taken as they are. (Windows starts the
// program at its own entry, which takes them as UTF-16.)
int main(int argc, char** argv) {
    if (!prepare_process()) return exit_io;
    return run(argc, argv);
}
