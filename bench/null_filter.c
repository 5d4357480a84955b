// SPDX-License-Identifier: MIT
/* The yardstick of bench/limits.sh: a filter that does no work but the
 * I/O, done as well as this machine allows. Both pipes enlarged to 1 MiB,
 * input read 1 MiB at a time, and as it comes in, the same number of output
 * bytes as pwcode writes for it, from one buffer that stays in the cache.
 *
 *   null_filter INPUT_BYTES OUTPUT_BYTES
 *
 * Output keeps pace with input: after r of INPUT_BYTES have been read,
 * r * OUTPUT_BYTES / INPUT_BYTES have been written, the rest at the end. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { block = 1 << 20 };

static char in[block], out[block];

static void put(unsigned long long n) {
    while (n > 0) {
        size_t step = n < block ? (size_t)n : block;
        ssize_t w = write(STDOUT_FILENO, out, step);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            perror("null_filter: write");
            exit(4);
        }
        n -= (unsigned long long)w;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: null_filter INPUT_BYTES OUTPUT_BYTES\n");
        return 2;
    }
    unsigned long long in_total = strtoull(argv[1], NULL, 10), out_total = strtoull(argv[2], NULL, 10);
    /* Fails harmlessly on what is not a pipe. */
    (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, block);
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, block);
    for (size_t i = 0; i < block; ++i) out[i] = i % 81 == 80 ? '\n' : (char)('0' + i % 10);
    unsigned long long got = 0, written = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, in, block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            perror("null_filter: read");
            return 4;
        }
        if (n == 0) break;
        got += (unsigned long long)n;
        unsigned long long due = in_total > 0 && got <= in_total ? out_total * got / in_total : out_total;
        if (due > written) {
            put(due - written);
            written = due;
        }
    }
    if (out_total > written) put(out_total - written);
    return 0;
}
