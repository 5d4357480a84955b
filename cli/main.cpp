#include "run.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
    if (!prepare_process()) return exit_io;
    return run(argc, argv);
}
