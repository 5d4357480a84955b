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

#include "../../codec/codec.h"

// report_line(message) on standard error.
void report(std::string_view message);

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

// Why a digit text was refused, without any of its content. keys: the
// keys tried, as a message names them ("the key from PWCODE_KEY").
std::string describe_refusal(const decode_result& result, std::string_view keys = "this key");
