// SPDX-License-Identifier: MIT
/* Eight threads share one key, each encoding and decoding its own
 * passwords at once; under ThreadSanitizer (the tsan preset) any data race
 * in the library fails the run. The threads have small stacks (64 KiB, half
 * of musl's default), which the library must fit in with long values too;
 * where the system's smallest thread stack is larger (128 KiB on arm64,
 * whose pages may be 64 KiB), that one. */
/* Asks for POSIX threads under C99. */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pwcode.h"

enum { threads = 8, rounds = 300, longest = 40, long_value = 6000 };

struct work {
    const pwcode_key* key;
    int number;
    int failures;
};

/* A password of its own for each thread and round, bytes 1..255. */
static size_t password_of(int thread, int round, unsigned char* out) {
    size_t n = (size_t)(thread * 7 + round * 3) % longest + 1;
    for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)(1 + (thread * 31 + round * 17 + (int)i * 13) % 255);
    return n;
}

static void* run(void* arg) {
    struct work* w = arg;
    for (int r = 0; r < rounds; ++r) {
        unsigned char password[longest], back[longest];
        char digits[5 * longest];
        size_t n = password_of(w->number, r, password), written = 0, decoded = 0;
        if (pwcode_encode(w->key, password, n, digits, sizeof digits, &written) != PWCODE_OK ||
            pwcode_decode(w->key, digits, written, back, sizeof back, &decoded, NULL) != PWCODE_OK || decoded != n ||
            memcmp(back, password, n) != 0)
            ++w->failures;
        /* Now and then a value longer than the library's chunks. */
        if (r % 50 == 0) {
            static unsigned char big[threads][long_value], big_back[threads][long_value];
            static char big_digits[threads][5 * long_value];
            memset(big[w->number], 'a' + w->number, long_value);
            if (pwcode_encode(w->key, big[w->number], long_value, big_digits[w->number], 5 * long_value, &written) !=
                    PWCODE_OK ||
                pwcode_decode(w->key, big_digits[w->number], written, big_back[w->number], long_value, &decoded,
                              NULL) != PWCODE_OK ||
                decoded != long_value || memcmp(big_back[w->number], big[w->number], long_value) != 0)
                ++w->failures;
        }
        /* A refusal on the shared key as well. */
        if (pwcode_decode(w->key, "00000000000000000000", 20, back, sizeof back, &decoded, NULL) != PWCODE_E_WRONG_KEY)
            ++w->failures;
    }
    return NULL;
}

int main(void) {
    pwcode_key* key = NULL;
    pthread_t ids[threads];
    pthread_attr_t small_stack;
    struct work work[threads];
    int failures = 0;
    if (pwcode_key_new("Exampl3", 7, &key) != PWCODE_OK) return 2;
#ifdef _SC_THREAD_STACK_MIN
    long smallest = sysconf(_SC_THREAD_STACK_MIN);
#else
    long smallest = 0; /* Windows asks for no smallest stack */
#endif
    size_t stack = smallest > 64 * 1024 ? (size_t)smallest : 64 * 1024;
    if (pthread_attr_init(&small_stack) != 0 || pthread_attr_setstacksize(&small_stack, stack) != 0) {
        (void)fprintf(stderr, "cannot ask for a %zu-byte thread stack\n", stack);
        return 2;
    }
    for (int t = 0; t < threads; ++t) {
        work[t] = (struct work){key, t, 0};
        if (pthread_create(&ids[t], &small_stack, run, &work[t]) != 0) return 2;
    }
    pthread_attr_destroy(&small_stack);
    for (int t = 0; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        failures += work[t].failures;
    }
    pwcode_key_free(key);
    if (failures != 0) (void)fprintf(stderr, "%d conversions went wrong\n", failures);
    return failures != 0;
}
