// SPDX-License-Identifier: MIT
/* pwcode_key_new when no memory is to be had: the static library, linked
 * with the allocator wrapped, is refused its one allocation. */
#include <stddef.h>
#include <stdio.h>

#include "pwcode.h"

/* The linker's names for the wrapped allocator and the real one. */
void* __real_malloc(size_t size); /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void* __wrap_malloc(size_t size); /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

static int refuse = 0;

/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void* __wrap_malloc(size_t size) { return refuse ? NULL : __real_malloc(size); }

int main(void) {
    pwcode_key* key = NULL;
    int status;
    refuse = 1;
    status = pwcode_key_new("Exampl3", 7, &key);
    refuse = 0;
    if (status != PWCODE_E_MEMORY || key != NULL) {
        (void)fprintf(stderr, "no memory: status %d\n", status);
        return 1;
    }
    if (pwcode_key_new("Exampl3", 7, &key) != PWCODE_OK) return 1;
    pwcode_key_free(key);
    return 0;
}
