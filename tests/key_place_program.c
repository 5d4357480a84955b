// SPDX-License-Identifier: MIT
/* A program linked with the static library: it loads the key setting as
 * pwcode_key_load(NULL) finds it and prints the digit text of "x" under
 * it, or "status N" when there is none; first, on a line of its own,
 * "secure" when it runs with more rights than its caller (set-user-ID).
 * key_place_test.sh starts it under names of the caller's choosing. */
#include <stdio.h>
#include <sys/auxv.h>

#include "pwcode.h"

int main(void) {
    printf("%s\n", getauxval(AT_SECURE) ? "secure" : "plain");
    pwcode_key* key = NULL;
    int status = pwcode_key_load(NULL, &key);
    if (status != PWCODE_OK) {
        printf("status %d\n", status);
        return 0;
    }
    char digits[PWCODE_ENCODED_LENGTH(1) + 1] = {0};
    size_t written = 0;
    status = pwcode_encode(key, (const unsigned char*)"x", 1, digits, sizeof digits - 1, &written);
    pwcode_key_free(key);
    if (status != PWCODE_OK) return 1;
    printf("%s\n", digits);
    return 0;
}
