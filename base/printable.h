// SPDX-License-Identifier: MIT
// Text as every listing and message shows it: names and other text given
// by the user reach a terminal only through printable(), and a message only
// through report_line(). The writing of it is the caller's.
#pragma once

#include <string>
#include <string_view>

// "pwcode: message" and a line end. Control bytes and bytes that are not
// printable UTF-8 are escaped as printable() does; a backslash is left
// alone, since the names in message are quoted already: a quoted name
// comes out unchanged.
std::string report_line(std::string_view message);

// text as every listing and message shows it, in the manner of ls
// --quoting-style=escape: printable UTF-8 (a valid, shortest-form sequence
// of a printable code point) as it is, a backslash as \\, a line end, tab
// and carriage return as \n, \t and \r, and every other byte as \xHH (two
// lower-case hex digits): C0 controls, DEL, C1 controls (U+0080..U+009F),
// the line and paragraph separators U+2028 and U+2029, the bidirectional
// controls that reorder what follows them on the line (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069), and every byte that is not
// part of valid UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short), each
// escaped byte by byte. The result is one line of printable text from
// which text can be read back exactly.
std::string printable(std::string_view text);
