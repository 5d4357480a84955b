// SPDX-License-Identifier: MIT
// Every failure is one line on standard error, "pwcode: ...".
//
// Names and other text given by the user (paths, file names from a
// directory, key file names) reach the terminal only through printable():
// a scan listing and a message show a name the same way, and two different
// names never look alike. A message is built from such quoted names and
// the program's own words; report() writes it as it is, save for a byte
// that would still be unsafe to show, which a quoted name never has.
#pragma once

#include <string>
#include <string_view>

#include "../../base/printable.h"
#include "../../codec/codec.h"

// report_line(message) on standard error.
void report(std::string_view message);

// Why a digit text was refused, without any of its content. keys: the
// keys tried, as a message names them ("the key from PWCODE_KEY").
std::string describe_refusal(const decode_result& result, std::string_view keys = "this key");
