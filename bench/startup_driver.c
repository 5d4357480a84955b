// SPDX-License-Identifier: MIT
/* Runs two or more commands in turn, many times, and reports the median
 * wall time of each, its ratio to the first's and the peak resident memory
 * of each.
 *
 *   startup_driver RUNS COMMAND_A... -- COMMAND_B... [-- COMMAND_C...]...
 *
 * Each run is fork, exec and wait4; the time covers all three. Taking
 * turns spreads any drift of the machine evenly over all. fork, not vfork: the
 * child's peak resident size then starts from this small program's own
 * pages rather than from a shared image, so ru_maxrss is the command's. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_runs = 100000 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Returns the wall time in seconds; stores the peak resident size in KiB. */
static double run_once(char** argv, long* maxrss_kib) {
    double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        perror("startup_driver: fork");
        exit(2);
    }
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("startup_driver: wait4");
        exit(2);
    }
    double elapsed = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "startup_driver: %s failed (status %d)\n", argv[0], status);
        exit(2);
    }
    *maxrss_kib = usage.ru_maxrss;
    return elapsed;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double quantile(double* v, int n, double q) {
    qsort(v, (size_t)n, sizeof *v, by_value);
    return v[(int)(q * (n - 1) + 0.5)];
}

enum { max_commands = 8 };
static double times[max_commands][max_runs];

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 0;
    char** commands[max_commands];
    int n = 0;
    int well_formed = argc > 2 && strcmp(argv[2], "--") != 0 && strcmp(argv[argc - 1], "--") != 0;
    for (int i = 2; i < argc && well_formed; ++i) {
        if (i > 2 && argv[i - 1] != NULL) continue;
        if (strcmp(argv[i], "--") == 0 || n == max_commands) well_formed = 0;
        else commands[n++] = argv + i;
        for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        }
        if (i < argc) argv[i] = NULL;
    }
    if (runs < 1 || runs > max_runs || n < 2 || !well_formed) {
        fprintf(stderr, "usage: startup_driver RUNS COMMAND_A... -- COMMAND_B... [-- COMMAND_C...]...\n");
        return 2;
    }

    long peak[max_commands] = {0}, rss;
    for (int i = 0; i < 20; ++i) /* warm the page cache */
        for (int c = 0; c < n; ++c) run_once(commands[c], &rss);
    for (int i = 0; i < runs; ++i) {
        /* Take turns at going first, too. */
        for (int k = 0; k < n; ++k) {
            int c = (i + k) % n;
            times[c][i] = run_once(commands[c], &rss);
            if (rss > peak[c]) peak[c] = rss;
        }
    }
    printf("runs each:        %d, in turn\n", runs);
    double first = quantile(times[0], runs, 0.5);
    for (int c = 0; c < n; ++c) {
        double median = quantile(times[c], runs, 0.5);
        printf("%c: %s\n   median %8.1f us  (p10 %.1f, p90 %.1f)  peak RSS %ld KiB", 'A' + c, commands[c][0],
               median * 1e6, quantile(times[c], runs, 0.1) * 1e6, quantile(times[c], runs, 0.9) * 1e6, peak[c]);
        if (c > 0) printf("  / A %.3f, peak RSS A + %ld KiB", median / first, peak[c] - peak[0]);
        printf("\n");
    }
    return 0;
}
