// SPDX-License-Identifier: MIT
#include "key.h"

#include "../base/wipe.h"
#include "codec.h"

namespace {

// Where the first byte outside 0x01..0x7F stands; length when none does.
std::size_t first_outside(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 0x7F) return i;
    }
    return length;
}

}  // namespace

bool is_key_text(const char* text, std::size_t length) {
    return text != nullptr && length == key_text_length && first_outside(text, length) == length;
}

std::string key_text_refusal(std::string_view text, bool longer) {
    if (!longer && is_key_text(text.data(), text.size())) return {};
    std::string rule = "; it must be exactly " + std::string(key_text_rule);
    // The bytes first: a character outside the range may take several
    // bytes, which would make a wrong length the less helpful message.
    if (std::size_t at = first_outside(text.data(), text.size()); at != text.size())
        return "has a byte outside 0x01..0x7F at position " + std::to_string(at + 1) + rule;
    if (longer) return "is longer than " + std::to_string(key_text_length) + " characters" + rule;
    // White space at either end, wherever the text came from: the likely
    // fault, named the same way for a file and a variable.
    bool at_start = !text.empty() && is_space(text.front()), at_end = !text.empty() && is_space(text.back());
    const char* space = at_start && at_end ? ", with white space at the start and at the end"
                        : at_start         ? ", with white space at the start"
                        : at_end           ? ", with white space at the end"
                                           : "";
    return "is " + std::to_string(text.size()) + (text.size() == 1 ? " character long" : " characters long") + space +
           rule;
}

codec_key::codec_key(const char* key_text) {
    idea_expand_key(key_text, enc_);
    idea_invert_key(enc_, dec_);
}

codec_key::~codec_key() {
    wipe(enc_.data(), sizeof enc_);
    wipe(dec_.data(), sizeof dec_);
}
