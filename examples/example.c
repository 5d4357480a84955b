// SPDX-License-Identifier: MIT
/* Reads the "password = DIGITS" line of a configuration file, decodes it
 * under the key text in a key file and prints the password's length.
 *
 *   example-c CONFIG KEYFILE
 *
 * Build: cc example.c $(pkg-config --cflags --libs pwcode) */
#include <stdio.h>
#include <string.h>

#include <pwcode.h>

/* The first line of path without its line end, in out. */
static int read_key(const char* path, char* out, size_t size) {
    FILE* f = fopen(path, "r");
    if (f == NULL || fgets(out, (int)size, f) == NULL) {
        if (f != NULL) fclose(f);
        return -1;
    }
    fclose(f);
    out[strcspn(out, "\r\n")] = '\0';
    return 0;
}

/* The value of the line "password = ..." of path, in out. */
static int read_digits(const char* path, char* out, size_t size) {
    char line[4096];
    FILE* f = fopen(path, "r");
    int found = -1;
    if (f == NULL) return -1;
    while (found != 0 && fgets(line, sizeof line, f) != NULL) {
        char* value;
        if (strncmp(line, "password", 8) != 0 || (value = strchr(line, '=')) == NULL) continue;
        ++value;
        value[strcspn(value, "\r\n")] = '\0';
        if (strlen(value) < size) {
            strcpy(out, value);
            found = 0;
        }
    }
    fclose(f);
    return found;
}

int main(int argc, char** argv) {
    char key_text[PWCODE_KEY_LENGTH + 3], digits[4096]; /* the key, CR LF and the terminator */
    unsigned char password[1024];
    size_t length = 0, position = 0;
    pwcode_key* key = NULL;
    int status;

    if (argc != 3) {
        fprintf(stderr, "usage: %s CONFIG KEYFILE\n", argv[0]);
        return 2;
    }
    if (read_digits(argv[1], digits, sizeof digits) != 0 || read_key(argv[2], key_text, sizeof key_text) != 0) {
        fprintf(stderr, "%s: cannot read the configuration or the key file\n", argv[0]);
        return 4;
    }
    status = pwcode_key_new(key_text, strlen(key_text), &key);
    memset(key_text, 0, sizeof key_text);
    if (status != PWCODE_OK) {
        fprintf(stderr, "%s: %s\n", argv[0], pwcode_strerror(status));
        return 3;
    }
    /* White space around the digits is ignored. */
    status = pwcode_decode(key, digits, strlen(digits), password, sizeof password, &length, &position);
    pwcode_key_free(key);
    if (status != PWCODE_OK) {
        fprintf(stderr, "%s: the password: %s\n", argv[0], pwcode_strerror(status));
        return 1;
    }
    /* A real application would use the password here, then wipe it. */
    memset(password, 0, sizeof password);
    printf("%zu\n", length);
    return 0;
}
