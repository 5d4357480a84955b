// SPDX-License-Identifier: MIT
/* Runs two commands alternately, many times, and reports the median wall
 * time of each, their ratio and the peak resident memory of each.
 *
 *   startup_driver RUNS COMMAND_A... -- COMMAND_B...
 *
 * Each run is fork, exec and wait4; the time covers all three. Alternating
 * spreads any drift of the machine evenly over both. fork, not vfork: the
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

static double times_a[max_runs], times_b[max_runs];

int main(int argc, char** argv) {
    int split = 0;
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) split = i;
    int runs = argc > 1 ? atoi(argv[1]) : 0;
    if (runs < 1 || runs > max_runs || split < 3 || split == argc - 1) {
        fprintf(stderr, "usage: startup_driver RUNS COMMAND_A... -- COMMAND_B...\n");
        return 2;
    }
    argv[split] = NULL;
    char** a = argv + 2;
    char** b = argv + split + 1;

    long rss_a = 0, rss_b = 0, rss;
    for (int i = 0; i < 20; ++i) { /* warm the page cache */
        run_once(a, &rss);
        run_once(b, &rss);
    }
    for (int i = 0; i < runs; ++i) {
        /* Alternate which goes first, too. */
        if (i % 2 == 0) {
            times_a[i] = run_once(a, &rss), rss_a = rss > rss_a ? rss : rss_a;
            times_b[i] = run_once(b, &rss), rss_b = rss > rss_b ? rss : rss_b;
        } else {
            times_b[i] = run_once(b, &rss), rss_b = rss > rss_b ? rss : rss_b;
            times_a[i] = run_once(a, &rss), rss_a = rss > rss_a ? rss : rss_a;
        }
    }
    double med_a = quantile(times_a, runs, 0.5), med_b = quantile(times_b, runs, 0.5);
    printf("runs each:        %d, alternating\n", runs);
    printf("A: %s\n   median %8.1f us  (p10 %.1f, p90 %.1f)  peak RSS %ld KiB\n", a[0], med_a * 1e6,
           quantile(times_a, runs, 0.1) * 1e6, quantile(times_a, runs, 0.9) * 1e6, rss_a);
    printf("B: %s\n   median %8.1f us  (p10 %.1f, p90 %.1f)  peak RSS %ld KiB\n", b[0], med_b * 1e6,
           quantile(times_b, runs, 0.1) * 1e6, quantile(times_b, runs, 0.9) * 1e6, rss_b);
    printf("B / A median:     %.3f\n", med_b / med_a);
    printf("B - A peak RSS:   %ld KiB\n", rss_b - rss_a);
    return 0;
}
