// SPDX-License-Identifier: MIT
/* The C interface, from C: the command's cases, every status, buffer sizes
 * at their edges, and what is left alone on a refusal. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pwcode.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Counted by CHECK and turned into the exit status by main; its address also serves as a pointer
// value no call could return, to show an out-parameter was left alone.
static int failures = 0;

// Records the failure and goes on, so one run reports every failed check with its file, line,
// label and condition; the do/while makes it one statement, so it works after an unbraced if with
// an else.
#define CHECK(cond, what)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            (void)fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, what, #cond); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

// Seven characters, the length PWCODE_KEY_LENGTH is checked against below.
static const char key_text[] = "Exampl3";
// Stored in out-parameters before a call, so a check can tell whether the call wrote them.
static const size_t untouched = 12345;

// Exit status 2 marks a setup failure, apart from the 1 that failed checks give.
static pwcode_key* make_key(const char* text) {
    pwcode_key* key = NULL;
    if (pwcode_key_new(text, strlen(text), &key) != PWCODE_OK) {
        (void)fprintf(stderr, "cannot make key\n");
        exit(2);
    }
    return key;
}

/* Password and digit text under key_text: what the command writes. */
static const struct {
    // The lengths follow four bytes to 20 digits: "a" and "abcd" give 20, "abcde" and "hunter2"
    // 40, the 13 bytes of "correct horse" 80, and the empty password none.
    const char* password;
    const char* digits;
} vectors[] = {
    {"", ""},
    {"a", "32666313703959212950"},
    {"abcd", "37248275720179938045"},
    {"abcde", "3724827572017993804512201181761939206321"},
    {"hunter2", "1449930699244055401260079310350725332847"},
    {"correct horse", "14235076370981461131250264715306247493653784615782090845687612201181761939206321"},
    {"\xE4\x01\xFF", "51510611181021009445"},
};

static void test_vectors(const pwcode_key* key) {
    for (size_t i = 0; i < sizeof vectors / sizeof vectors[0]; ++i) {
        // digits holds up to 128 characters and back 64 bytes, enough for the 80-digit text and
        // the 13-byte password.
        const char *p = vectors[i].password, *d = vectors[i].digits;
        char digits[128];
        unsigned char back[64];
        size_t written = untouched;
        CHECK(pwcode_encode(key, (const unsigned char*)p, strlen(p), digits, sizeof digits, &written) == PWCODE_OK, p);
        CHECK(written == strlen(d) && memcmp(digits, d, written) == 0, p);
        CHECK(pwcode_encoded_length(strlen(p)) == strlen(d), p);
        written = untouched;
        CHECK(pwcode_decode(key, d, strlen(d), back, sizeof back, &written, NULL) == PWCODE_OK, p);
        CHECK(written == strlen(p) && memcmp(back, p, written) == 0, p);
    }
}

/* The command's refusals of a digit text, in the order it finds them. */
static void test_refusals(const pwcode_key* key) {
    // Positions are 1-based: the index of a bad character ("x" at 20), the count of digits for a
    // bad length (21, or 19 after two spaces), or the number of the group above 65535 (group 4 is
    // 99999); white space only around the digits is allowed.
    static const struct {
        const char* text;
        int status;
        size_t position;
    } cases[] = {
        {" \t1449930699244055401260079310350725332847\r\n", PWCODE_OK, 0},
        {"1449930699244055401x60079310350725332847", PWCODE_E_CHARACTER, 20},
        {"  12a", PWCODE_E_CHARACTER, 5}, /* characters before the length */
        {"14499 30699244055401260079310350725332847", PWCODE_E_CHARACTER, 6},
        {"-1449930699244055401", PWCODE_E_CHARACTER, 1},
        {"123", PWCODE_E_LENGTH, 3},
        {"  1449930699244055401", PWCODE_E_LENGTH, 19},
        {"144993069924405540126", PWCODE_E_LENGTH, 21},
        {"6553630699244055401260079310350725332847", PWCODE_E_GROUP, 1},
        {"1449930699244059999960079310350725332847", PWCODE_E_GROUP, 4},
        {"2043807959027712281228585653555003552918", PWCODE_E_WRONG_KEY, untouched}, /* another key */
        {"00000000000000000000", PWCODE_E_WRONG_KEY, untouched},
        {"   ", PWCODE_OK, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        unsigned char out[64];
        size_t written = untouched, position = untouched;
        int status = pwcode_decode(key, cases[i].text, strlen(cases[i].text), out, sizeof out, &written, &position);
        CHECK(status == cases[i].status, cases[i].text);
        // Success leaves the position alone, and a refusal leaves the count alone; a wrong key has
        // no position to give.
        if (status == PWCODE_OK) {
            CHECK(position == untouched, cases[i].text);
        } else {
            CHECK(written == untouched, cases[i].text);
            if (cases[i].status != PWCODE_E_WRONG_KEY) CHECK(position == cases[i].position, cases[i].text);
            else CHECK(position == untouched, cases[i].text);
            /* Without a place for the position, the same status. */
            CHECK(pwcode_decode(key, cases[i].text, strlen(cases[i].text), out, sizeof out, &written, NULL) == status,
                  cases[i].text);
        }
    }
    /* The first 20 digits of a text are a text of their own. */
    {
        // The first 20 digits of the hunter2 text decode by themselves to its first four bytes.
        static const char prefix[] = "14499306992440554012";
        unsigned char out[8];
        size_t written = 0;
        CHECK(pwcode_decode(key, prefix, 20, out, sizeof out, &written, NULL) == PWCODE_OK, "prefix");
        CHECK(written == 4 && memcmp(out, "hunt", 4) == 0, "prefix");
    }
}

// Only seven bytes from 0x01 to 0x7F make a key; a byte of 0x80 or above, a zero byte, or another
// length is refused.
static void test_key_texts(void) {
    static const struct {
        const char* text;
        size_t length;
        int status;
    } cases[] = {
        {"Exampl3", 7, PWCODE_OK},       {"\x01\x7F\x01\x7F\x01\x7F\x01", 7, PWCODE_OK},
        {"Exampl", 6, PWCODE_E_KEY},     {"Exampl34", 8, PWCODE_E_KEY},
        {"Exa\x80pl3", 7, PWCODE_E_KEY}, {"Exa\0pl3", 7, PWCODE_E_KEY},
        {"", 0, PWCODE_E_KEY},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // The pointer only stands in as a value to compare; it is never dereferenced or freed.
        pwcode_key* key = (pwcode_key*)&failures; /* must stay as it was on a refusal */
        int status = pwcode_key_new(cases[i].text, cases[i].length, &key);
        CHECK(status == cases[i].status, "key text");
        if (status == PWCODE_OK) pwcode_key_free(key);
        else CHECK(key == (pwcode_key*)&failures, "key left alone");
    }
    {
        pwcode_key* key = NULL;
        CHECK(pwcode_key_new(NULL, 7, &key) == PWCODE_E_KEY && key == NULL, "NULL key text");
        CHECK(pwcode_key_new("Exampl3", 7, NULL) == PWCODE_E_KEY, "NULL place");
    }
    // Freeing NULL must be harmless.
    pwcode_key_free(NULL);
}

// big has one byte more than the longest password so the too-long calls read allocated memory.
static void test_passwords(const pwcode_key* key) {
    size_t written = untouched;
    char digits[64];
    unsigned char* big = malloc(PWCODE_MAX_PASSWORD_LENGTH + 1);
    char* big_digits = malloc(PWCODE_MAX_DIGITS_LENGTH + 1);
    CHECK(big != NULL && big_digits != NULL, "memory");
    if (big == NULL || big_digits == NULL) return;

    // A zero byte anywhere is refused, leading or alone, and the count stays as it was.
    CHECK(pwcode_encode(key, (const unsigned char*)"ab\0cd", 5, digits, sizeof digits, &written) == PWCODE_E_ZERO_BYTE,
          "zero byte");
    CHECK(pwcode_encode(key, (const unsigned char*)"\0", 1, digits, sizeof digits, &written) == PWCODE_E_ZERO_BYTE,
          "zero byte alone");
    CHECK(written == untouched, "zero byte");
    CHECK(pwcode_encode(NULL, (const unsigned char*)"ab", 2, digits, sizeof digits, &written) == PWCODE_E_KEY,
          "NULL key");
    // An empty password needs no buffer: NULL with capacity 0 succeeds with a count of 0.
    CHECK(pwcode_encode(key, NULL, 0, NULL, 0, &written) == PWCODE_OK && written == 0, "empty password");

    /* The longest password, and one byte more. */
    memset(big, 'x', PWCODE_MAX_PASSWORD_LENGTH + 1);
    CHECK(pwcode_encode(key, big, PWCODE_MAX_PASSWORD_LENGTH, big_digits, PWCODE_MAX_DIGITS_LENGTH, &written) ==
              PWCODE_OK,
          "longest password");
    // At 20 digits per four bytes the longest password is expected to give exactly five digits per
    // byte.
    CHECK(written == 5 * PWCODE_MAX_PASSWORD_LENGTH, "longest password");
    {
        size_t back = 0, digits_length = written;
        // Zeroing big first shows that the decode itself wrote back the 'x' bytes.
        memset(big, 0, PWCODE_MAX_PASSWORD_LENGTH);
        CHECK(pwcode_decode(key, big_digits, digits_length, big, PWCODE_MAX_PASSWORD_LENGTH, &back, NULL) == PWCODE_OK,
              "longest back");
        CHECK(back == PWCODE_MAX_PASSWORD_LENGTH && big[0] == 'x' && big[back - 1] == 'x', "longest back");
    }
    written = untouched;
    CHECK(pwcode_encode(key, big, PWCODE_MAX_PASSWORD_LENGTH + 1, big_digits, PWCODE_MAX_DIGITS_LENGTH, &written) ==
              PWCODE_E_TOO_LONG,
          "too long password");
    CHECK(written == untouched, "too long password");

    /* The longest digit text (white space around the digits), and one more. */
    memset(big_digits, ' ', PWCODE_MAX_DIGITS_LENGTH + 1);
    {
        unsigned char out[4];
        size_t position = untouched;
        written = untouched;
        // A text of nothing but spaces at the longest length decodes to no bytes, so the limit
        // counts white space too; one character more is refused with neither the count nor the
        // position written.
        CHECK(
            pwcode_decode(key, big_digits, PWCODE_MAX_DIGITS_LENGTH, out, sizeof out, &written, &position) == PWCODE_OK,
            "longest digit text");
        CHECK(written == 0, "longest digit text");
        written = untouched;
        CHECK(pwcode_decode(key, big_digits, PWCODE_MAX_DIGITS_LENGTH + 1, out, sizeof out, &written, &position) ==
                  PWCODE_E_TOO_LONG,
              "too long digit text");
        CHECK(written == untouched && position == untouched, "too long digit text");
    }
    CHECK(pwcode_decode(NULL, "", 0, NULL, 0, &written, NULL) == PWCODE_E_KEY, "NULL key");
    free(big);
    free(big_digits);
}

/* Capacities one below, at and above what is needed: a refusal writes
 * nothing, success nothing past the password. */
static void test_buffer_edges(const pwcode_key* key) {
    // Lengths on each side of four-byte blocks and of 4096; for n = 5 the text is 40 digits of 8
    // groups, and decoding is tried with capacities 4, 5, 6, 7, 8 and 9.
    static const size_t lengths[] = {1, 3, 4, 5, 7, 8, 4095, 4096, 4097, 9999};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        size_t n = lengths[i], needed = pwcode_encoded_length(n);
        unsigned char *password = malloc(n), *back = malloc(needed / 5 + 8);
        char* digits = malloc(needed + 8);
        size_t written, cap;
        if (password == NULL || back == NULL || digits == NULL) exit(2);
        // Each byte is 1 to 255, never zero, so no password is refused for a zero byte.
        for (size_t j = 0; j < n; ++j) password[j] = (unsigned char)(1 + (j * 7 + n) % 255);

        memset(digits, '#', needed + 8);
        written = untouched;
        // A capacity one short is refused but still reports the needed length, and digits[0] shows
        // nothing was written.
        CHECK(pwcode_encode(key, password, n, digits, needed - 1, &written) == PWCODE_E_BUFFER, "encode short");
        CHECK(written == needed && digits[0] == '#', "encode short");
        CHECK(pwcode_encode(key, password, n, NULL, 0, &written) == PWCODE_E_BUFFER && written == needed,
              "encode sizing");
        CHECK(pwcode_encode(key, password, n, digits, needed, &written) == PWCODE_OK, "encode exact");
        // The byte after the text stays '#', so encode writes no terminating zero.
        CHECK(written == needed && digits[needed] == '#', "encode exact");

        {
            size_t groups = needed / 5;
            size_t caps[6];
            caps[0] = n - 1, caps[1] = n, caps[2] = n + 1, caps[3] = groups - 1, caps[4] = groups, caps[5] = groups + 1;
            for (size_t c = 0; c < 6; ++c) {
                int status;
                cap = caps[c];
                memset(back, '#', groups + 8);
                written = untouched;
                status = pwcode_decode(key, digits, needed, back, cap, &written, NULL);
                // A capacity below the password's length is refused with its length reported; from
                // n on it succeeds, even below the group count, and never writes at back[cap].
                if (cap < n) {
                    CHECK(status == PWCODE_E_BUFFER && written == n, "decode short");
                    CHECK(back[0] == '#', "decode short wrote");
                } else {
                    CHECK(status == PWCODE_OK && written == n, "decode fits");
                    CHECK(memcmp(back, password, n) == 0, "decode fits");
                    CHECK(back[cap] == '#', "decode wrote past its capacity");
                }
            }
        }
        CHECK(pwcode_decode(key, digits, needed, NULL, 0, &written, NULL) == PWCODE_E_BUFFER && written == n,
              "decode sizing");
        CHECK(pwcode_decoded_length_max(needed) >= n, "decoded_length_max");
        free(password);
        free(back);
        free(digits);
    }
    CHECK(pwcode_encoded_length(0) == 0 && pwcode_encoded_length(1) == 20 && pwcode_encoded_length(4) == 20 &&
              pwcode_encoded_length(5) == 40,
          "encoded_length");
    // The length saturates at SIZE_MAX rather than wrapping; 19 digits allow 3 bytes and 20 allow
    // 4.
    CHECK(pwcode_encoded_length(SIZE_MAX) == SIZE_MAX, "encoded_length saturates");
    CHECK(pwcode_decoded_length_max(0) == 0 && pwcode_decoded_length_max(19) == 3 && pwcode_decoded_length_max(20) == 4,
          "decoded_length_max");
}

/* The size macros are the functions' rules, and size static buffers. */
static void test_size_macros(void) {
    // The macro must agree with the function across these lengths, up to the longest password.
    static const size_t lengths[] = {
        0, 1, 3, 4, 5, 7, 8, 9, 4095, 4096, 4097, PWCODE_MAX_PASSWORD_LENGTH - 1, PWCODE_MAX_PASSWORD_LENGTH};
    // A static array sized by the macro shows it is a constant expression: 7 bytes give 40.
    static char hunter2_digits[PWCODE_ENCODED_LENGTH(7)];
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i)
        CHECK(PWCODE_ENCODED_LENGTH(lengths[i]) == pwcode_encoded_length(lengths[i]), "PWCODE_ENCODED_LENGTH");
    CHECK(sizeof hunter2_digits == 40, "PWCODE_ENCODED_LENGTH in a declaration");
    CHECK(PWCODE_KEY_LENGTH == sizeof key_text - 1, "PWCODE_KEY_LENGTH");
    {
        pwcode_key* key = NULL;
        CHECK(pwcode_key_new(key_text, PWCODE_KEY_LENGTH, &key) == PWCODE_OK, "PWCODE_KEY_LENGTH");
        // A refusal leaves key holding the key made on the line before, which is then freed.
        CHECK(pwcode_key_new(key_text, PWCODE_KEY_LENGTH - 1, &key) == PWCODE_E_KEY, "PWCODE_KEY_LENGTH");
        pwcode_key_free(key);
    }
}

/* written may be NULL where only the status is wanted: every status is the
 * one given with a place for the count, and the output the same. */
static void test_no_place_for_the_count(const pwcode_key* key) {
    // Decode capacities 7 and 8 both fit the 7-byte hunter2, 6 does not, and the spaces-only text
    // needs no room.
    static const char hunter2_digits[] = "1449930699244055401260079310350725332847";
    static const struct {
        int encode; /* else decode */
        const char* text;
        size_t length;
        size_t capacity;
        int status;
    } cases[] = {
        {1, "hunter2", 7, 40, PWCODE_OK},
        {1, "hunter2", 7, 39, PWCODE_E_BUFFER},
        {1, "", 0, 0, PWCODE_OK},
        {1, "ab\0c", 4, 40, PWCODE_E_ZERO_BYTE},
        {0, hunter2_digits, 40, 8, PWCODE_OK},
        {0, hunter2_digits, 40, 7, PWCODE_OK},
        {0, hunter2_digits, 40, 6, PWCODE_E_BUFFER},
        {0, hunter2_digits, 40, 0, PWCODE_E_BUFFER},
        {0, "   ", 3, 0, PWCODE_OK},
        {0, "  12a", 5, 8, PWCODE_E_CHARACTER},
        {0, "2043807959027712281228585653555003552918", 40, 8, PWCODE_E_WRONG_KEY},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* text = cases[i].text;
        size_t length = cases[i].length, capacity = cases[i].capacity;
        char with[64], without[64];
        size_t written = untouched, position[2] = {untouched, untouched};
        int status[2];
        memset(with, '#', sizeof with);
        memset(without, '#', sizeof without);
        if (cases[i].encode) {
            status[0] = pwcode_encode(key, (const unsigned char*)text, length, with, capacity, &written);
            status[1] = pwcode_encode(key, (const unsigned char*)text, length, without, capacity, NULL);
        } else {
            status[0] = pwcode_decode(key, text, length, (unsigned char*)with, capacity, &written, &position[0]);
            status[1] = pwcode_decode(key, text, length, (unsigned char*)without, capacity, NULL, &position[1]);
        }
        CHECK(status[0] == cases[i].status && status[1] == cases[i].status, text);
        // Both buffers must match byte for byte, so leaving out the count changes neither what is
        // written nor the position.
        CHECK(memcmp(with, without, sizeof with) == 0 && position[0] == position[1], text);
    }
}

/* A NULL digit text of some length is refused as a text of no digits,
 * with no byte to name: *position and *written stay as they were. */
static void test_no_digit_text(const pwcode_key* key) {
    unsigned char out[8];
    size_t written = untouched, position = untouched;
    memset(out, '#', sizeof out);
    CHECK(pwcode_decode(key, NULL, 20, out, sizeof out, &written, &position) == PWCODE_E_CHARACTER, "NULL digit text");
    CHECK(written == untouched && position == untouched && out[0] == '#', "NULL digit text");
    CHECK(pwcode_decode(key, NULL, 20, NULL, 0, NULL, NULL) == PWCODE_E_CHARACTER, "NULL digit text, no places");
    // A NULL text of length 0 is an empty text: it succeeds with a count of 0 and no position.
    CHECK(pwcode_decode(key, NULL, 0, out, sizeof out, &written, &position) == PWCODE_OK && written == 0 &&
              position == untouched,
          "NULL empty digit text");
}

/* The digit text of n letters, never '#' nor zero, into a new buffer of
 * *length bytes. */
static char* encode_letters(const pwcode_key* key, size_t n, size_t* length) {
    // The letters repeat from a to z; the caller frees the returned digits.
    unsigned char* password = malloc(n + 1);
    char* digits = malloc(pwcode_encoded_length(n) + 1);
    if (password == NULL || digits == NULL) exit(2);
    for (size_t i = 0; i < n; ++i) password[i] = (unsigned char)('a' + i % 26);
    if (pwcode_encode(key, password, n, digits, pwcode_encoded_length(n), length) != PWCODE_OK) exit(2);
    free(password);
    return digits;
}

/* Whether out holds nothing but the sentinel and wiped bytes. */
static int holds_no_password(const unsigned char* out, size_t size) {
    // Zeros count as wiped and '#' as never written; the passwords checked here are letters, so
    // any other byte is a leftover.
    for (size_t i = 0; i < size; ++i)
        if (out[i] != '#' && out[i] != 0) return 0;
    return 1;
}

/* Decodes a text that must be refused with status, with room for every
 * word, with room for less, and with no buffer at all (the question of
 * the size): the same status each time, and nothing of a password left
 * in the buffer. */
static void check_refused(const pwcode_key* key, const char* digits, size_t length, int status, const char* what) {
    // words is the group count; capacities for every word, for half, and 0 with a NULL buffer must
    // each give the same status with the count unwritten.
    size_t words = length / 5;
    size_t caps[3];
    unsigned char* out = malloc(words + 8);
    if (out == NULL) exit(2);
    caps[0] = words, caps[1] = words / 2, caps[2] = 0;
    for (size_t c = 0; c < 3; ++c) {
        size_t written = untouched;
        memset(out, '#', words + 8);
        CHECK(pwcode_decode(key, digits, length, caps[c] == 0 ? NULL : out, caps[c], &written, NULL) == status, what);
        CHECK(written == untouched, what);
        CHECK(holds_no_password(out, words + 8), what);
    }
    free(out);
}

/* A zero word only fills the last block. Texts whose every block is a
 * password's, the block after a password's last one included, put a zero
 * word just before a letter: around the ends of the decoder's chunks of
 * 1024 words, and inside one. Each part alone decodes. */
static void test_fill_before_more(const pwcode_key* key) {
    // 1023 letters make 256 four-byte blocks, 1024 words, so the zero word is the last of the
    // first 1024-word chunk and the next letter the first of the second.
    static const size_t lengths[] = {1019, 1021, 1022, 1023, 1025, 2045, 2047};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        size_t first_length, more_length;
        char* first = encode_letters(key, lengths[i], &first_length);
        char* more = encode_letters(key, 8, &more_length);
        char* joined = malloc(first_length + more_length);
        // Room for every word of the first part, as many bytes as it has groups.
        unsigned char* back = malloc(first_length / 5);
        size_t written = 0;
        if (joined == NULL || back == NULL) exit(2);
        memcpy(joined, first, first_length);
        memcpy(joined + first_length, more, more_length);
        CHECK(pwcode_decode(key, first, first_length, back, first_length / 5, &written, NULL) == PWCODE_OK &&
                  written == lengths[i],
              "the first part alone");
        // Joined, the zero word stands before more letters and the whole is refused, though each
        // part decodes alone.
        check_refused(key, joined, first_length + more_length, PWCODE_E_WRONG_KEY, "fill before more words");
        free(first);
        free(more);
        free(joined);
        free(back);
    }
}

/* A text whose last block is damaged is refused under its own key, after
 * every block before it has deciphered to the password: the buffer must not
 * keep what was written of it. */
static void test_refusal_wipes_the_password(const pwcode_key* key) {
    static const size_t lengths[] = {8, 100, 1024, 1500, 4096};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        size_t length;
        char* digits = encode_letters(key, lengths[i], &length);
        /* Another value in the last group: the last block then deciphers
         * to words that are not bytes and fill (the status says so). */
        const char* group = memcmp(digits + length - 5, "00000", 5) == 0 ? "00001" : "00000";
        memcpy(digits + length - 5, group, 5);
        check_refused(key, digits, length, PWCODE_E_WRONG_KEY, "damaged last block");
        free(digits);
    }
}

static void test_messages(void) {
    // Every status needs its own message, distinct from the others and from the one for an unknown
    // code such as 42 or -13.
    static const int statuses[] = {PWCODE_OK,          PWCODE_E_KEY,       PWCODE_E_BUFFER, PWCODE_E_ZERO_BYTE,
                                   PWCODE_E_TOO_LONG,  PWCODE_E_CHARACTER, PWCODE_E_LENGTH, PWCODE_E_GROUP,
                                   PWCODE_E_WRONG_KEY, PWCODE_E_MEMORY,    PWCODE_E_FILE,   PWCODE_E_NOT_PRIVATE,
                                   PWCODE_E_SEALED};
    const char* unknown = pwcode_strerror(42);
    CHECK(unknown != NULL && pwcode_strerror(-13) != NULL, "unknown status");
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        const char* m = pwcode_strerror(statuses[i]);
        CHECK(m != NULL && strcmp(m, unknown) != 0, "message");
        for (size_t j = 0; j < i; ++j) CHECK(strcmp(m, pwcode_strerror(statuses[j])) != 0, "distinct messages");
    }
    CHECK(strcmp(pwcode_version(), "1.3.0") == 0, "version");
}

#ifndef _WIN32
/* Key files by the command's rules: owner and group only, one line end
 * (LF or CR LF) after the text, nothing longer than the command reads. */
static const struct {
    // Group bits may be set (0640, 0660) but any bit for others is refused; a ring has one key per
    // line, and an empty line, a short key, a lone CR, a trailing space or a 17th key is refused.
    const char* content; /* NULL: a file of 4097 bytes that starts with the key text */
    mode_t mode;
    int status;
} key_files[] = {
    {"Exampl3\n", 0600, PWCODE_OK},
    {"Exampl3\r\n", 0640, PWCODE_OK},
    {"Exampl3", 0660, PWCODE_OK},
    {"Exampl3\n", 0400, PWCODE_OK},
    {"Exampl3\n", 0644, PWCODE_E_NOT_PRIVATE},
    {"Exampl3\n", 0604, PWCODE_E_NOT_PRIVATE},
    {"Exampl3\n", 0602, PWCODE_E_NOT_PRIVATE},
    {"Exampl3\n", 0601, PWCODE_E_NOT_PRIVATE},
    /* A ring: the first line encodes. */
    {"Exampl3\nOlderK1\n", 0600, PWCODE_OK},
    {"Exampl3\r\nOlderK1", 0600, PWCODE_OK},
    {"Exampl3\n\n", 0600, PWCODE_E_KEY},
    {"Exampl3\n\nOlderK1\n", 0600, PWCODE_E_KEY},
    {"Exampl3\nOlderK1\n\n", 0600, PWCODE_E_KEY},
    {"Exampl3\nOlder\n", 0600, PWCODE_E_KEY},
/* At most 16 keys. */
#define EIGHT_KEYS "Exampl3\nExampl3\nExampl3\nExampl3\nExampl3\nExampl3\nExampl3\nExampl3\n"
    {EIGHT_KEYS EIGHT_KEYS, 0600, PWCODE_OK},
    {EIGHT_KEYS EIGHT_KEYS "Exampl3\n", 0600, PWCODE_E_KEY},
    {"Exampl3\r", 0600, PWCODE_E_KEY},
    {"Exampl3 \n", 0600, PWCODE_E_KEY},
    {"\n", 0600, PWCODE_E_KEY},
    {"", 0600, PWCODE_E_KEY},
    {NULL, 0600, PWCODE_E_KEY},
};

// Each case is written, given its mode, loaded and removed, so the scratch directory is empty for
// rmdir at the end.
static void test_key_files(void) {
    char dir[] = "/tmp/pwcode-test-XXXXXX";
    char path[64];
    if (mkdtemp(dir) == NULL) {
        (void)fprintf(stderr, "cannot make a scratch directory\n");
        exit(2);
    }
    (void)snprintf(path, sizeof path, "%s/key", dir);
    for (size_t i = 0; i < sizeof key_files / sizeof key_files[0]; ++i) {
        char long_text[4097];
        const char* content = key_files[i].content;
        size_t length = content != NULL ? strlen(content) : sizeof long_text;
        if (content == NULL) {
            memset(long_text, 'x', sizeof long_text);
            // The copy takes the key and its terminating zero; the newline then replaces the zero,
            // leaving "Exampl3" and a line end before 4089 'x' bytes.
            memcpy(long_text, key_text, sizeof key_text);
            long_text[sizeof key_text - 1] = '\n'; /* over the zero */
            content = long_text;
        }
        FILE* f = fopen(path, "wb");
        CHECK(f != NULL && fwrite(content, 1, length, f) == length && fclose(f) == 0, "write a key file");
        CHECK(chmod(path, key_files[i].mode) == 0, "chmod");
        pwcode_key* key = (pwcode_key*)&failures; /* left alone on a refusal */
        int status = pwcode_key_load(path, &key);
        CHECK(status == key_files[i].status, key_files[i].content != NULL ? key_files[i].content : "a long key file");
        if (status == PWCODE_OK) {
            char digits[64];
            size_t written = 0;
            int encoded = pwcode_encode(key, (const unsigned char*)"hunter2", 7, digits, sizeof digits, &written);
            // Every accepted file has Exampl3 on its first line, so it must encode hunter2 to the
            // same 40 digits as key_text.
            CHECK(encoded == PWCODE_OK && written == 40 &&
                      memcmp(digits, "1449930699244055401260079310350725332847", 40) == 0,
                  "the key from the file");
            pwcode_key_free(key);
        } else {
            CHECK(key == (pwcode_key*)&failures, "key left alone");
        }
        CHECK(unlink(path) == 0, "unlink");
    }

    pwcode_key* key = NULL;
    // errno is cleared first so the check sees the value the load itself set: ENOENT for the
    // removed file, EISDIR for the directory.
    errno = 0;
    CHECK(pwcode_key_load(path, &key) == PWCODE_E_FILE && errno == ENOENT && key == NULL, "missing file");
    errno = 0;
    CHECK(pwcode_key_load(dir, &key) == PWCODE_E_FILE && errno == EISDIR && key == NULL, "directory");
    // A NULL place for the key is refused even for a path that exists.
    CHECK(pwcode_key_load(dir, NULL) == PWCODE_E_KEY, "no key");
    CHECK(rmdir(dir) == 0, "rmdir");
}

/* Writes content to path, owner-only. */
static void write_private(const char* path, const char* content) {
    // chmod after writing sets 0600 whatever mode the file was created with.
    FILE* f = fopen(path, "wb");
    CHECK(f != NULL && fputs(content, f) >= 0 && fclose(f) == 0, "write a key file");
    CHECK(chmod(path, 0600) == 0, "chmod");
}

/* A ring decodes a text under each of its keys, with room for every word
 * and with room for the password only; NULL loads the setting the command
 * would use. */
static void test_key_rings(void) {
    char dir[] = "/tmp/pwcode-test-XXXXXX";
    char path[64];
    if (mkdtemp(dir) == NULL) {
        (void)fprintf(stderr, "cannot make a scratch directory\n");
        exit(2);
    }
    (void)snprintf(path, sizeof path, "%s/ring", dir);
    write_private(path, "Exampl3\nOlderK1\nOldest1\n");
    pwcode_key *ring = NULL, *oldest = make_key("Oldest1"), *other = make_key("Another");
    // A ring counts its keys; one made from text counts 1, and NULL counts 0.
    CHECK(pwcode_key_load(path, &ring) == PWCODE_OK && pwcode_key_count(ring) == 3, "a ring of three");
    CHECK(pwcode_key_count(oldest) == 1 && pwcode_key_count(NULL) == 0, "counts");
    char digits[64];
    size_t written = 0;
    CHECK(pwcode_encode(oldest, (const unsigned char*)"hunter2", 7, digits, sizeof digits, &written) == PWCODE_OK,
          "encode under the oldest key");
    // 8 is one byte per word of the 40-digit text, 7 only the password; both must decode under the
    // ring's third key.
    size_t capacities[] = {40 / 5, 7};
    for (size_t i = 0; i < 2; ++i) {
        unsigned char password[16] = {0};
        size_t length = 0;
        CHECK(pwcode_decode(ring, digits, written, password, capacities[i], &length, NULL) == PWCODE_OK &&
                  length == 7 && memcmp(password, "hunter2", 7) == 0,
              "decoded under the third key");
    }
    CHECK(pwcode_encode(other, (const unsigned char*)"hunter2", 7, digits, sizeof digits, &written) == PWCODE_OK,
          "encode under another key");
    unsigned char password[16];
    size_t length = untouched;
    // A text no key of the ring decodes is refused with the count unwritten.
    CHECK(pwcode_decode(ring, digits, written, password, sizeof password, &length, NULL) == PWCODE_E_WRONG_KEY &&
              length == untouched,
          "no key of the ring");
    pwcode_key_free(ring);
    pwcode_key_free(oldest);
    pwcode_key_free(other);

    /* A text two keys of a ring decode, to different passwords: neither is
     * returned, whatever the room, and nothing is written. */
    char two[64];
    (void)snprintf(two, sizeof two, "%s/two", dir);
    write_private(two, "K3y-7ch\n0ld.k3d\n");
    CHECK(pwcode_key_load(two, &ring) == PWCODE_OK && unlink(two) == 0, "a ring of two");
    const char* ambiguous = "53575500916469738893";
    // Room 0 passes a NULL buffer, 4 is too small for a 20-digit text's four bytes only when more
    // is needed, and 8 is ample; out must stay zero each time.
    for (size_t room = 0; room <= 8; room += 4) {
        unsigned char out[8] = {0};
        size_t got = untouched, position = untouched;
        CHECK(pwcode_decode(ring, ambiguous, strlen(ambiguous), room ? out : NULL, room, &got, &position) ==
                      PWCODE_E_WRONG_KEY &&
                  got == untouched && position == untouched && out[0] == 0,
              "a text two keys decode is refused");
    }
    pwcode_key_free(ring);

    /* NULL: PWCODE_KEY (one key), else PWCODE_KEY_FILE. */
    pwcode_key* key = NULL;
    // With both set, PWCODE_KEY is used; a six-character PWCODE_KEY is refused rather than passed
    // over, and only once it is unset is the ring file loaded.
    CHECK(setenv("PWCODE_KEY_FILE", path, 1) == 0 && setenv("PWCODE_KEY", "Oldest1", 1) == 0, "setenv");
    CHECK(pwcode_key_load(NULL, &key) == PWCODE_OK && pwcode_key_count(key) == 1, "PWCODE_KEY first");
    pwcode_key_free(key);
    key = NULL;
    CHECK(setenv("PWCODE_KEY", "Oldest", 1) == 0, "setenv");
    CHECK(pwcode_key_load(NULL, &key) == PWCODE_E_KEY && key == NULL, "PWCODE_KEY of six characters");
    CHECK(unsetenv("PWCODE_KEY") == 0, "unsetenv");
    CHECK(pwcode_key_load(NULL, &key) == PWCODE_OK && pwcode_key_count(key) == 3, "then PWCODE_KEY_FILE");
    pwcode_key_free(key);
    key = NULL;
    // Read access for others makes the ring fail as not private through the variable too.
    CHECK(chmod(path, 0604) == 0, "chmod");
    CHECK(pwcode_key_load(NULL, &key) == PWCODE_E_NOT_PRIVATE && key == NULL, "a ring others may read");
    CHECK(setenv("PWCODE_KEY_FILE", "", 1) == 0, "setenv");
    errno = 0;
    // An empty PWCODE_KEY_FILE gives a file error with ENOENT.
    CHECK(pwcode_key_load(NULL, &key) == PWCODE_E_FILE && errno == ENOENT && key == NULL, "PWCODE_KEY_FILE empty");
    CHECK(unsetenv("PWCODE_KEY_FILE") == 0, "unsetenv");
    CHECK(unlink(path) == 0 && rmdir(dir) == 0, "clean up");
}
#endif

// One key serves most tests; the key-file and ring tests need mkdtemp, chmod and setenv, so they
// run only off Windows, and any failed check makes the exit status 1.
int main(void) {
    pwcode_key* key = make_key(key_text);
    test_vectors(key);
    test_refusals(key);
    test_key_texts();
    test_passwords(key);
    test_buffer_edges(key);
    test_size_macros();
    test_no_place_for_the_count(key);
    test_no_digit_text(key);
    test_fill_before_more(key);
    test_refusal_wipes_the_password(key);
    test_messages();
#ifndef _WIN32
    test_key_files();
    test_key_rings();
#endif
    pwcode_key_free(key);
    if (failures != 0) {
        (void)fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
