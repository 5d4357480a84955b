// SPDX-License-Identifier: MIT
#include "report.h"

#include "../../platform/standard_streams.h"

void report(std::string_view message) { write_standard_error(report_line(message)); }

// The meaning of position depends on the status: a character position, a digit count or a group
// number. For ambiguous, length and position hold the indexes of the two keys that both decoded.
std::string describe_refusal(const decode_result& result, std::string_view keys) {
    std::string where = std::to_string(result.position);
    switch (result.status) {
    case decode_status::ok: return "decoded";
    case decode_status::bad_character: return "the digit text has a character that is not a digit at position " + where;
    case decode_status::bad_length: return "the digit text has " + where + " digits; a digit text has a multiple of 20";
    case decode_status::group_too_large: return "the digit text's group " + where + " is above 65535";
    case decode_status::wrong_key:
        return "the digit text does not decode under " + std::string(keys) + " (wrong key, or a damaged text)";
    case decode_status::ambiguous:
        return "the digit text is ambiguous: keys " + std::to_string(result.length) + " and " + where +
               " of those tried both decode it, to different passwords, and nothing tells which one is meant; "
               "decode it under the one key it was made with (-k FILE)";
    }
    // Reached only for a status outside the enumerators above, since each case returns.
    return "the digit text cannot be decoded";
}
