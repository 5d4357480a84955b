// SPDX-License-Identifier: MIT
/* libpwcode: passwords to digit texts and back, from C and C++.
 *
 * A password of n bytes (any byte but zero) becomes 20 decimal digits for
 * every started group of four bytes, enciphered under a 7-character key
 * text; pwcode_decode turns such a text back into its password. This is
 * obfuscation against casual reading, not protection: whoever holds the
 * key text decodes every digit text.
 *
 * Outputs are not zero-terminated: *written is the byte count. No function
 * writes to stderr, exits or keeps state between calls; only pwcode_key_new
 * and pwcode_key_load allocate. Every buffer the library used for a secret
 * is wiped. */
#ifndef PWCODE_H
#define PWCODE_H

#include <stddef.h>

#if defined(PWCODE_BUILDING) && defined(_WIN32)
#define PWCODE_API __declspec(dllexport)
#elif defined(PWCODE_BUILDING)
#define PWCODE_API __attribute__((visibility("default")))
#else
#define PWCODE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PWCODE_OK = 0,
    PWCODE_E_KEY = -1,          /* the key text is not 7 characters from 0x01 to 0x7F */
    PWCODE_E_BUFFER = -2,       /* the output does not fit: *written is the capacity needed */
    PWCODE_E_ZERO_BYTE = -3,    /* the password holds a zero byte */
    PWCODE_E_TOO_LONG = -4,     /* the password or digit text is longer than the limit */
    PWCODE_E_CHARACTER = -5,    /* the digit text holds something else than digits */
    PWCODE_E_LENGTH = -6,       /* the number of digits is not a multiple of 20 */
    PWCODE_E_GROUP = -7,        /* a group of five digits is above 65535 */
    PWCODE_E_WRONG_KEY = -8,    /* the digit text does not decode under this key (any key of its ring) */
    PWCODE_E_MEMORY = -9,       /* no memory for the key or the reading */
    PWCODE_E_FILE = -10,        /* the key file cannot be read: errno says why */
    PWCODE_E_NOT_PRIVATE = -11, /* others may read or write the key file */
    PWCODE_E_SEALED = -12       /* the key file is sealed and cannot be unsealed here (not root, another machine) */
};

/* Longest password: 1 MiB; longest digit text: its digits and 4096 bytes
 * of white space around them. */
#define PWCODE_MAX_PASSWORD_LENGTH ((size_t)1 << 20)
#define PWCODE_MAX_DIGITS_LENGTH (5 * PWCODE_MAX_PASSWORD_LENGTH + 4096)

/* Characters of a key text: the length pwcode_key_new takes. */
#define PWCODE_KEY_LENGTH 7

/* Digits of a password of n bytes, for buffers sized at compile time: 20
 * for every started group of 4 bytes, without a terminator (pwcode_encode
 * writes none: add 1 for one of your own). The same as
 * pwcode_encoded_length(n) for any n up to PWCODE_MAX_PASSWORD_LENGTH. */
#define PWCODE_ENCODED_LENGTH(n) ((((size_t)(n) + 3) / 4) * 20)

/* Opaque; immutable after creation, safe to share between threads. */
typedef struct pwcode_key pwcode_key;

/* Makes *key from length bytes of key_text: 7 characters 0x01..0x7F, else
 * PWCODE_E_KEY (also when key_text or key is NULL). PWCODE_E_MEMORY when
 * no memory. *key is set only on PWCODE_OK. */
PWCODE_API int pwcode_key_new(const char* key_text, size_t length, pwcode_key** key);

/* Makes *key from a key file, by the pwcode command's rules. With path
 * NULL, from the installation's setting, found as the command finds it:
 * the environment variable PWCODE_KEY (one key text), else the file that
 * PWCODE_KEY_FILE names, else the installation's key file, beside the
 * library: PREFIX/etc/pwcode/key for a library in PREFIX/lib (or
 * PREFIX/lib/<multiarch>), /etc/pwcode/key for one in /usr (on Windows
 * %ProgramData%\pwcode\key). Else from the file at path (zero-terminated).
 *
 * A key file holds one key text, or a ring of them, one per line (LF or
 * CR LF; one line end may follow the last, no blank line): the first line
 * is the current key, which pwcode_encode uses; pwcode_decode tries every
 * key in order. At most 16 keys. The file is opened once and refused with
 * PWCODE_E_NOT_PRIVATE, before a byte of it is read, when others may read
 * or write it (on POSIX a mode with any bit for others; on Windows an
 * access list that lets everyone, every user or a guest use it). Else
 * PWCODE_E_FILE (errno says why: ENOENT, also for an empty PWCODE_KEY_FILE
 * or no setting at all, EACCES, EISDIR, ...), PWCODE_E_KEY (a line that is
 * not a key text, a blank line, more than 16 keys, or key NULL) or
 * PWCODE_E_MEMORY. *key is set only on PWCODE_OK. */
PWCODE_API int pwcode_key_load(const char* path, pwcode_key** key);

/* The number of keys in key: 1 for pwcode_key_new, the lines of the key
 * file for pwcode_key_load; 0 for NULL. */
PWCODE_API size_t pwcode_key_count(const pwcode_key* key);

/* Wipes and frees the key; NULL is fine. */
PWCODE_API void pwcode_key_free(pwcode_key* key);

/* Digits of a password of password_length bytes: 20 per started group of 4
 * (SIZE_MAX when that does not fit a size_t). */
PWCODE_API size_t pwcode_encoded_length(size_t password_length);

/* The most password bytes digits_length bytes of digit text can give:
 * a fifth of them. */
PWCODE_API size_t pwcode_decoded_length_max(size_t digits_length);

/* Writes the digit text of the length bytes of password to digits, under
 * the key's current (first) key.
 * PWCODE_E_TOO_LONG, PWCODE_E_ZERO_BYTE, PWCODE_E_KEY (key NULL),
 * PWCODE_E_BUFFER: *written is pwcode_encoded_length(length) and nothing
 * is written to digits. written may be NULL where only the status is
 * wanted; digits may be NULL with capacity 0. */
PWCODE_API int pwcode_encode(const pwcode_key* key, const unsigned char* password, size_t length, char* digits,
                             size_t capacity, size_t* written);

/* Decodes length bytes of digit text (white space around the digits is
 * ignored) into password, without the zero bytes that filled its last
 * block, under the one of the key's keys that takes it. Refused in this order: PWCODE_E_TOO_LONG, PWCODE_E_CHARACTER
 * (*position: 1-based offset of the first bad byte), PWCODE_E_LENGTH
 * (*position: the number of digits), PWCODE_E_GROUP (*position: 1-based
 * number of the first group above 65535), PWCODE_E_WRONG_KEY (also for
 * the rare text that two keys of a ring decode, to different passwords:
 * neither is returned, since nothing tells which one is meant), and
 * PWCODE_E_BUFFER (*written: the capacity needed; nothing written);
 * PWCODE_E_MEMORY when no memory is left for reading the text. written
 * and position may be NULL; on other statuses *written and *position are
 * left as they were. digits NULL with a length is PWCODE_E_CHARACTER with
 * *position left as it was: there is no byte to name. password may be NULL
 * with capacity 0. The empty text decodes to the empty password. */
PWCODE_API int pwcode_decode(const pwcode_key* key, const char* digits, size_t length, unsigned char* password,
                             size_t capacity, size_t* written, size_t* position);

/* A short English sentence for a status, never NULL. */
PWCODE_API const char* pwcode_strerror(int status);

/* The library's version, "1.3.0". */
PWCODE_API const char* pwcode_version(void);

#ifdef __cplusplus
}
#endif

#endif
