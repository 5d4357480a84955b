#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads the "password = DIGITS" line of a configuration file, decodes it
under the key text in a key file and prints the password's length.

    example.py CONFIG KEYFILE
"""

import sys

import pwcode


def main(config, key_file):
    with open(key_file, encoding="ascii") as f:
        key_text = f.readline().rstrip("\r\n")
    with open(config, encoding="utf-8") as f:
        digits = next(line.split("=", 1)[1] for line in f if line.startswith("password") and "=" in line)
    try:
        password = pwcode.Key(key_text).decode(digits)
    except pwcode.Error as e:
        print(f"{sys.argv[0]}: {e}", file=sys.stderr)
        return 1
    print(len(password))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} CONFIG KEYFILE")
    sys.exit(main(sys.argv[1], sys.argv[2]))
