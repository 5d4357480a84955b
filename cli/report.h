// Every failure is one line on standard error, "pwcode: ...".
#pragma once

#include <string>
#include <string_view>

#include "../codec/codec.h"

void report(std::string_view message);

// text with line ends, tabs and other control bytes shown as \n, \t,
// \x1b...: a file name in a one-line message or listing stays one line.
std::string printable(std::string_view text);

// Why a digit text was refused, without any of its content.
std::string describe_refusal(const decode_result& result);
