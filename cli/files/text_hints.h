// SPDX-License-Identifier: MIT
// Hints for the messages that refuse digit texts: where a text may have
// been broken by white space, and what a value that is no digit text may
// be. They name places, never digits.
#pragma once

#include <string>
#include <string_view>

#include "../../codec/codec.h"
#include "../../codec/key_ring.h"

// When text holds no digit text that keys decode: a hint, for the message
// that says so, where runs of digits apart only by white space make one
// when joined (a text broken by a line break or a blank, away from the end
// of a block: the first that find_broken_texts finds); empty when none do.
// Names places, never digits.
std::string broken_text_hint(std::string_view text, const key_ring& keys);

// For the message that refuses value, which was to be one digit text, for
// the reason in refused: "; " and a hint, or empty. Digits broken by white
// space are a text split by a line break or a blank; other characters, a
// password in clear. Names no byte of value.
std::string single_text_hint(std::string_view value, const decode_result& refused);
