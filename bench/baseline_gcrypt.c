// SPDX-License-Identifier: MIT
/* The straightforward way to do what `pwcode encode --lines`, `decode
 * --lines` and `rekey` do, on libgcrypt's IDEA: the yardstick of
 * bench/bulk.sh. One line at a time with getline, the line's words
 * enciphered in ECB mode, every word printed with printf("%05u").
 *
 *   baseline_gcrypt encode|decode < IN > OUT
 *   baseline_gcrypt rekey NEW_KEY_FILE < IN > OUT
 *
 * The key text (7 characters) comes from PWCODE_KEY; each key byte is one
 * big-endian 16-bit key word, as pwcode reads it. It checks nothing that
 * pwcode checks about its input: it is meant for valid input only. */
#include <gcrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void die(const char* what) {
    fprintf(stderr, "baseline_gcrypt: %s\n", what);
    exit(1);
}

static gcry_cipher_hd_t open_cipher(const char* key_text) {
    if (key_text == NULL || strlen(key_text) != 7) die("the key text must be 7 characters");
    unsigned char key[16] = {0};
    for (int i = 0; i < 7; ++i) key[2 * i + 1] = (unsigned char)key_text[i];
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) die("no IDEA in libgcrypt");
    if (gcry_cipher_setkey(h, key, sizeof key) != 0) die("setkey failed");
    return h;
}

static char* read_key_file(const char* path) {
    static char text[64];
    FILE* f = fopen(path, "r");
    if (f == NULL || fgets(text, sizeof text, f) == NULL) die("cannot read the new key file");
    fclose(f);
    text[strcspn(text, "\r\n")] = '\0';
    return text;
}

/* Drops the line end: LF, and a CR before it. */
static size_t chomp(char* line, ssize_t n) {
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    return (size_t)n;
}

/* Enciphers the password's bytes, one per word, and prints the digits. */
static void encode(gcry_cipher_hd_t h, const char* password, size_t n, unsigned char** buf, size_t* cap) {
    size_t words = (n + 3) / 4 * 4;
    if (2 * words > *cap) {
        *cap = 2 * words;
        *buf = realloc(*buf, *cap);
        if (*buf == NULL) die("out of memory");
    }
    memset(*buf, 0, 2 * words);
    for (size_t i = 0; i < n; ++i) (*buf)[2 * i + 1] = (unsigned char)password[i];
    if (words > 0 && gcry_cipher_encrypt(h, *buf, 2 * words, NULL, 0) != 0) die("encrypt failed");
    for (size_t i = 0; i < words; ++i) printf("%05u", (unsigned)((*buf)[2 * i] << 8 | (*buf)[2 * i + 1]));
    putchar('\n');
}

/* Reads the five-digit groups, deciphers them and returns the text up to
 * its first zero byte, in place of the digits. */
static size_t decode(gcry_cipher_hd_t h, char* digits, size_t n, unsigned char** buf, size_t* cap) {
    size_t words = n / 5;
    if (2 * words > *cap) {
        *cap = 2 * words;
        *buf = realloc(*buf, *cap);
        if (*buf == NULL) die("out of memory");
    }
    for (size_t i = 0; i < words; ++i) {
        char group[6];
        memcpy(group, digits + 5 * i, 5);
        group[5] = '\0';
        unsigned value = (unsigned)strtoul(group, NULL, 10);
        (*buf)[2 * i] = (unsigned char)(value >> 8);
        (*buf)[2 * i + 1] = (unsigned char)value;
    }
    if (words % 4 != 0) die("a digit text has 20 digits per block");
    if (words > 0 && gcry_cipher_decrypt(h, *buf, 2 * words, NULL, 0) != 0) die("decrypt failed");
    size_t len = 0;
    while (len < words && (*buf)[2 * len + 1] != 0) {
        digits[len] = (char)(*buf)[2 * len + 1];
        ++len;
    }
    digits[len] = '\0';
    return len;
}

int main(int argc, char** argv) {
    if (argc < 2) die("usage: baseline_gcrypt encode|decode|rekey [NEW_KEY_FILE]");
    gcry_check_version(NULL);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    gcry_cipher_hd_t h = open_cipher(getenv("PWCODE_KEY"));
    gcry_cipher_hd_t renewed = NULL;
    int mode = 0;
    if (strcmp(argv[1], "encode") == 0) {
        mode = 'e';
    } else if (strcmp(argv[1], "decode") == 0) {
        mode = 'd';
    } else if (strcmp(argv[1], "rekey") == 0 && argc == 3) {
        mode = 'r';
        renewed = open_cipher(read_key_file(argv[2]));
    } else {
        die("usage: baseline_gcrypt encode|decode|rekey [NEW_KEY_FILE]");
    }

    char* line = NULL;
    size_t line_cap = 0;
    unsigned char* buf = NULL;
    size_t buf_cap = 0;
    ssize_t got;
    while ((got = getline(&line, &line_cap, stdin)) != -1) {
        size_t n = chomp(line, got);
        if (mode == 'e') {
            encode(h, line, n, &buf, &buf_cap);
        } else if (mode == 'd') {
            decode(h, line, n, &buf, &buf_cap);
            printf("%s\n", line);
        } else {
            size_t len = decode(h, line, n, &buf, &buf_cap);
            encode(renewed, line, len, &buf, &buf_cap);
        }
    }
    free(line);
    free(buf);
    gcry_cipher_close(h);
    if (renewed != NULL) gcry_cipher_close(renewed);
    return fflush(stdout) == 0 ? 0 : 1;
}
