// SPDX-License-Identifier: MIT
// pwcode keygen: a new random key text, for a key file or standard output,
// in clear or sealed to the machine; pwcode seal: a key file sealed.
#pragma once

#include <span>

#include "../common/request.h"

// Fills out with characters drawn uniformly from 0x21..0x7E (printable
// ASCII without the space) from the kernel's random source. Returns false
// when the random source fails.
bool random_key_chars(std::span<char> out);

// Runs pwcode keygen [--sealed [--with-key KIND]] [-o FILE]; returns the
// exit status.
int run_keygen(const arguments& args);

// Runs pwcode seal [--with-key KIND] KEYFILE... [-o FILE]; returns the
// exit status.
int run_seal(const arguments& args);
