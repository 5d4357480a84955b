// The original interface: pwcode v PASSWORD OUTFILE, pwcode e DIGITS OUTFILE.
// The three arguments are taken literally; the result goes to OUTFILE with
// no line end.
#pragma once

#include <string_view>

#include "key_setting.h"

int legacy_encode(std::string_view password, std::string_view outfile, const key_text& key);
int legacy_decode(std::string_view digits, std::string_view outfile, const key_text& key);
