// Every failure is one line on standard error, "pwcode: ...".
#pragma once

#include <string>
#include <string_view>

#include "../codec/codec.h"

void report(std::string_view message);

// Why a digit text was refused, without any of its content.
std::string describe_refusal(const decode_result& result);
